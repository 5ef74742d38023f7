#include "core/AtomicFileWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppVersion.h"
#include "core/FileOperations.h"
#include "core/HostId.h"
#include "core/JsonDocument.h"
#include "core/qvLogging_testkit.h"
#include "core/scopedState_testkit.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AtomicFileWriterTest : public testing::Test {
protected:
    void TearDown() override { platform::setTemporaryNamer(nullptr); }
    std::vector<std::string> temporaries() const { return platform::temporariesIn(dir.string()); }

    ScratchFolder scratch{"writer_"};
    fs::path dir = scratch.root();
    platform::FaultyFileSystem faulty;
};

TEST_F(AtomicFileWriterTest, StreamsPiecesAndReplacesOnlyAtCommit) {
    const fs::path target = dir / "result.json";
    writeBytes(target, "old");
    AtomicFileWriter writer(target.string());
    ASSERT_FALSE(writer.open().error);
    const std::string big(600 * 1024, 'x');  // larger than the writer's own buffer
    writer.write("head ");
    writer.put('[');
    writer.write(big);
    writer.put(']');
    EXPECT_EQ(readBytes(target), "old") << "the target changes only at commit";
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_FALSE(writer.commit().error);
    EXPECT_EQ(readBytes(target), "head [" + big + "]");
    EXPECT_TRUE(temporaries().empty());
}

// A file that cannot be made is logged whole with the system's reason, however long its path:
// callers answer with texts of their own ("Impossible to open the out stream"), and a result's
// message keeps 256 bytes.
TEST_F(AtomicFileWriterTest, AFileThatCannotBeMadeIsLoggedWithItsReason) {
    TempAppDataEnv env;
    initLogging(qvLogLevels::ERR, "Wrenfold_Desktop.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
    const std::string target = (dir / "missing" / std::string(250, 'n')).string();
    AtomicFileWriter out(target);
    EXPECT_TRUE(out.open().is(QvErrorKind::NotFound));
    std::vector<std::string> errors;
    for (const std::string& line : readLines(env.logFolder() + "/Wrenfold_Desktop.log"))
        if (line.find("|ERR|") != std::string::npos) errors.push_back(line.substr(line.rfind('|') + 1));
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot open " + target + " : No such file or directory"});
}

TEST_F(AtomicFileWriterTest, AbandonOrDestructionKeepsTheTarget) {
    const fs::path target = dir / "result.json";
    writeBytes(target, "old");
    {
        AtomicFileWriter writer(target.string());
        ASSERT_FALSE(writer.open().error);
        writer.write("new");
    }
    AtomicFileWriter writer(target.string());
    ASSERT_FALSE(writer.open().error);
    writer.write("new");
    writer.abandon();
    const QvResult abandoned = writer.commit();
    EXPECT_TRUE(abandoned.is(QvErrorKind::IO)) << errorKindName(abandoned.kind());
    EXPECT_EQ(abandoned.systemError(), EBADF);
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(AtomicFileWriterTest, FaultsKeepTheOldTargetAndLeaveNoTemporary) {
    const fs::path target = dir / "result.json";
    JsonDocument document;
    document.init(true);
    document.addString(document.root(), "key", "a value long enough to be cut in the middle");
    for (const platform::WriteFault& fault : platform::kWriteFaults) {
        SCOPED_TRACE(fault.what);
        writeBytes(target, "old");
        faulty.reset();
        fault.inject(faulty);
        EXPECT_TRUE(writeFileContent(target.string(), std::string(100, 'n')).error);
        EXPECT_EQ(readBytes(target), "old");
        faulty.reset();
        fault.inject(faulty);
        const QvResult written = document.writeFile(target.string());
        EXPECT_TRUE(written.is(QvErrorKind::IO)) << errorKindName(written.kind());
        EXPECT_EQ(written.messageText(), "Error Writing");
        EXPECT_EQ(readBytes(target), "old");
        EXPECT_TRUE(temporaries().empty());
    }
}

// Files committed together replace their targets up to the first one that fails; that one and
// the later ones keep their old targets, and no temporary file is left.
TEST_F(AtomicFileWriterTest, CommitsTogetherUpToTheFirstFailure) {
    const std::string targets[] = {(dir / "a.json").string(), (dir / "b.json").string(), (dir / "c.json").string()};
    const struct {
        const char* what;
        void (*inject)(platform::FaultyFileSystem&, const std::string (&targets)[3]);
        int error;
        QvErrorKind kind;
        size_t committed;
    } cases[] = {
        {"all written", [](platform::FaultyFileSystem&, const std::string(&)[3]) {}, 0, QvErrorKind::None, 3},
        {"the first does not reach the disk",
         [](platform::FaultyFileSystem& f, const std::string(&t)[3]) { f.failFlushOf.insert(t[0]); }, EIO,
         QvErrorKind::IO, 0},
        {"the second does not reach the disk",
         [](platform::FaultyFileSystem& f, const std::string(&t)[3]) { f.failFlushOf.insert(t[1]); }, EIO,
         QvErrorKind::IO, 1},
        {"the second and third do not reach the disk",
         [](platform::FaultyFileSystem& f, const std::string(&t)[3]) {
             f.failFlushOf.insert({t[1], t[2]});
         },
         EIO, QvErrorKind::IO, 1},
        {"the last does not reach the disk",
         [](platform::FaultyFileSystem& f, const std::string(&t)[3]) { f.failFlushOf.insert(t[2]); }, EIO,
         QvErrorKind::IO, 2},
        {"the first rename fails", [](platform::FaultyFileSystem& f, const std::string(&)[3]) { f.failCommits = 1; },
         EXDEV, QvErrorKind::IO, 0},
        {"the last write fails", [](platform::FaultyFileSystem& f, const std::string(&)[3]) { f.writableBytes = 7; },
         ENOSPC, QvErrorKind::IO, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        faulty.reset();
        for (const std::string& target : targets)
            writeBytes(target, "old");
        AtomicFileWriter a(targets[0]), b(targets[1]), c3(targets[2]);
        AtomicFileWriter* writers[] = {&a, &b, &c3};
        for (AtomicFileWriter* writer : writers) {
            ASSERT_FALSE(writer->open().error);
            writer->write("ne");
        }
        c.inject(faulty, targets);
        for (AtomicFileWriter* writer : writers)
            writer->put('w');
        size_t committed = 99;
        const QvResult together = commitTogether(writers, committed);
        EXPECT_EQ(together.systemError(), c.error);
        EXPECT_TRUE(together.is(c.kind)) << errorKindName(together.kind());
        EXPECT_EQ(committed, c.committed);
        for (size_t i = 0; i < std::size(targets); ++i)
            EXPECT_EQ(readBytes(targets[i]), i < c.committed ? "new" : "old") << targets[i];
        EXPECT_TRUE(temporaries().empty());
    }
    size_t committed = 99;
    EXPECT_FALSE(commitTogether({}, committed).error);
    EXPECT_EQ(committed, 0u);
}

// Bytes handed straight to the file follow those gathered before them, whatever the mix of
// calls; empty pieces change nothing.
TEST_F(AtomicFileWriterTest, BytesWrittenThroughKeepTheirPlace) {
    const std::string big(300 * 1024, 'B');  // more than the writer's own buffer
    const struct {
        const char* steps;  // p: put 'p', w: write "w", t: writeThrough "t", B: write big, T: writeThrough big,
                            // e: write "", E: writeThrough ""
    } cases[] = {{"ptw"}, {"tpt"}, {"pBpt"}, {"TpwT"}, {"eEpEe"}, {"t"}, {"wwTww"}};
    const fs::path target = dir / "through.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        AtomicFileWriter writer(target.string());
        ASSERT_FALSE(writer.open().error);
        std::string expected;
        for (const char* step = c.steps; *step; ++step) {
            switch (*step) {
                case 'p':
                    writer.put('p');
                    expected += 'p';
                    break;
                case 'w':
                    writer.write("w");
                    expected += 'w';
                    break;
                case 't':
                    writer.writeThrough("t");
                    expected += 't';
                    break;
                case 'B':
                    writer.write(big);
                    expected += big;
                    break;
                case 'T':
                    writer.writeThrough(big);
                    expected += big;
                    break;
                case 'e':
                    writer.write("");
                    break;
                case 'E':
                    writer.writeThrough("");
                    break;
            }
        }
        EXPECT_FALSE(writer.commit().error);
        EXPECT_TRUE(readBytes(target) == expected);
    }
    // A writer that was never opened drops what it is given and fails its commit.
    AtomicFileWriter unopened(target.string());
    unopened.writeThrough("t");
    unopened.put('p');
    EXPECT_TRUE(unopened.commit().error);
}

// The disk is asked to start storing a file for the bytes it holds, and again only for bytes
// written since: documents started on their way as each was done and then committed together
// are not walked twice.
TEST_F(AtomicFileWriterTest, WriteBackIsStartedAgainOnlyForNewBytes) {
    struct CountedStarts : platform::FileSystemWrapper {
        CountedStarts() : FileSystemWrapper(platform::fileSystem()), previous(platform::setFileSystem(this)) {}
        ~CountedStarts() override { platform::setFileSystem(previous); }
        void startFlushTemporary(platform::TemporaryFile& file) override {
            ++starts;
            target().startFlushTemporary(file);
        }
        platform::FileSystem* previous;
        int starts = 0;
    };
    const struct {
        const char* steps;  // w: a few bytes, W: more than the buffer, s: startFlush, c: commitTogether
        int starts;
    } cases[] = {{"wsc", 1}, {"wssc", 1}, {"wswsc", 2}, {"sWsc", 2}, {"wc", 1}, {"wsWc", 2}};
    const std::string target = (dir / "r.json").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        CountedStarts counted;
        AtomicFileWriter writer(target);
        ASSERT_FALSE(writer.open().error);
        std::string expected;
        for (const char* step = c.steps; *step; ++step) {
            const std::string bytes = *step == 'W' ? std::string(600 * 1024, 'W') : std::string("w");
            if (*step == 'w' || *step == 'W') {
                writer.write(bytes);
                expected += bytes;
            } else if (*step == 's') {
                writer.startFlush();
            } else {
                AtomicFileWriter* writers[] = {&writer};
                size_t committed = 0;
                EXPECT_FALSE(commitTogether(writers, committed).error);
            }
        }
        EXPECT_EQ(counted.starts, c.starts);
        EXPECT_EQ(readBytes(target), expected);
    }
}

// The temporary names are planted in advance; nothing is written through them.
std::string plantedName(const std::string& target, int attempt) {
    return fs::path(target).parent_path().string() + "/planted" + std::to_string(attempt);
}

TEST_F(AtomicFileWriterTest, PlantedLinkAtTheTemporaryNameIsNeverWrittenThrough) {
    const fs::path victim = dir / "victim.txt";
    const fs::path target = dir / "result.json";
    writeBytes(victim, "user text");
    fs::create_symlink(victim, dir / "planted0");
    fs::create_symlink(dir / "nowhere", dir / "planted1");  // dangling: O_CREAT would follow it
    platform::setTemporaryNamer(plantedName);

    ASSERT_FALSE(writeFileContent(target.string(), "result").error);
    EXPECT_EQ(readBytes(target), "result");
    EXPECT_EQ(readBytes(victim), "user text");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "planted0"));
    EXPECT_TRUE(fs::is_symlink(dir / "planted1"));
    EXPECT_FALSE(fs::exists(dir / "planted2")) << "the file made there became the target";

    // Every name taken: the write fails, nothing changes.
    for (int i = 2; i < 100; ++i)
        fs::create_symlink(victim, dir / ("planted" + std::to_string(i)));
    EXPECT_TRUE(writeFileContent(target.string(), "second").error);
    EXPECT_EQ(readBytes(target), "result");
    EXPECT_EQ(readBytes(victim), "user text");
}

// A writer told what it may replace replaces only that entry, or nothing: whatever else is at the
// target when it commits (a file that came there, or took the known one's place; a link) stays,
// and the commit fails. committedEntry is what the commit put there.
TEST_F(AtomicFileWriterTest, ReplacesOnlyTheEntryItKnowsOf) {
    const fs::path target = dir / "results.json";
    const fs::path elsewhere = dir / "elsewhere.txt";
    writeBytes(elsewhere, "user text");
    const std::function<void()> nothing;
    const std::function<void()> removeIt = [&] { fs::remove(target); };
    // The known file is kept under another name, so that the new entry cannot take its inode.
    const auto putAway = [&] {
        if (fs::exists(target)) fs::rename(target, dir / "put away");
    };
    const std::function<void()> newFile = [&] {
        putAway();
        writeBytes(target, "a newer file");
    };
    const std::function<void()> newLink = [&] {
        putAway();
        fs::create_symlink(elsewhere, target);
    };
    // The known file deleted and another saved in its place: ext4 gives the new file the number
    // the deleted one had, unless the writer still holds that one.
    const std::function<void()> deletedThenNew = [&] {
        fs::remove(target);
        writeBytes(target, "a newer file");
    };
    const struct {
        const char* name;
        bool known;  // a file is at the target when the writer is told, and it is the one it knows
        const std::function<void()>& meanwhile;
        bool lands;
    } cases[] = {
        {"nothing there, nothing known", false, nothing, true},
        {"the known file there", true, nothing, true},
        {"the known file gone", true, removeIt, true},
        {"a file came, nothing known", false, newFile, false},
        {"the known file replaced by another", true, newFile, false},
        {"a link in place of the known file", true, newLink, false},
        {"the known file deleted, another saved there", true, deletedThenNew, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        if (c.known) writeBytes(target, "the writer's earlier file");
        AtomicFileWriter writer(target.string());
        writer.replaceOnly(entryAt(target.string()));
        ASSERT_FALSE(writer.open().error);
        writer.write("new");
        if (c.meanwhile) c.meanwhile();
        const bool wasLink = fs::is_symlink(target);
        const std::string before = fs::exists(target) ? readBytes(target) : "";
        const QvResult committed = writer.commit();
        if (c.lands) {
            EXPECT_FALSE(committed.error) << committed.messageText();
            EXPECT_EQ(readBytes(target), "new");
            ASSERT_TRUE(writer.committedEntry());
            EXPECT_TRUE(writer.committedEntry()->isAt(target.string()));
        } else {
            EXPECT_TRUE(committed.is(QvErrorKind::Exists));
            EXPECT_EQ(committed.messageText(), "Cannot replace " + target.string() + " : File exists");
            EXPECT_EQ(fs::is_symlink(target), wasLink);
            EXPECT_EQ(readBytes(target), before);
        }
        EXPECT_EQ(readBytes(elsewhere), "user text");
        EXPECT_TRUE(temporaries().empty());
    }
}

TEST_F(AtomicFileWriterTest, TargetKinds) {
    // A link at the target is replaced by the new file; its target stays as it was.
    const fs::path linked = dir / "linked.txt";
    writeBytes(linked, "user text");
    fs::create_symlink(linked, dir / "out.json");
    ASSERT_FALSE(writeFileContent((dir / "out.json").string(), "new").error);
    EXPECT_FALSE(fs::is_symlink(dir / "out.json"));
    EXPECT_EQ(readBytes(dir / "out.json"), "new");
    EXPECT_EQ(readBytes(linked), "user text");

    // The permission bits of the replaced file are kept.
    ::chmod((dir / "out.json").c_str(), 0640);
    ASSERT_FALSE(writeFileContent((dir / "out.json").string(), "again").error);
    EXPECT_EQ(fs::status(dir / "out.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    fs::create_directory(dir / "folder");
    // The new file cannot even be made.
    const QvResult intoFolder = writeFileContent((dir / "folder").string(), "x");
    EXPECT_EQ(intoFolder.systemError(), EISDIR);
    EXPECT_TRUE(intoFolder.is(QvErrorKind::NotRegular));
    EXPECT_EQ(intoFolder.messageText(), "Can't open output file stream");
    const QvResult intoMissing = writeFileContent((dir / "missing" / "out.json").string(), "x");
    EXPECT_TRUE(intoMissing.is(QvErrorKind::NotFound));
    EXPECT_EQ(intoMissing.messageText(), "Can't open output file stream");
    EXPECT_EQ(writeFileContent("", "x").systemError(), ENOENT);

    // A FIFO without a reader fails at once instead of waiting for one.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(writeFileContent((dir / "fifo").string(), "x").error);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

    // Devices are written in place.
    if (fs::exists("/dev/full")) {
        const QvResult full = writeFileContent("/dev/full", "x");
        EXPECT_EQ(full.systemError(), ENOSPC);
        EXPECT_TRUE(full.is(QvErrorKind::IO));
        EXPECT_EQ(full.messageText(), "Can't write output file stream : No space left on device");
        EXPECT_FALSE(writeFileContent("/dev/null", "x").error);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    EXPECT_TRUE(temporaries().empty());
}

}  // namespace
