#include "core/DeclaredFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOperations.h"
#include "core/qvLogging_testkit.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/filesystemWrapper_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

// A folder with an input, a hard link and a symbolic link to it, another file and a sub-folder.
struct Tree {
    ScratchFolder scratch;
    std::string input = scratch.write("in.json", "{}");
    std::string other = scratch.write("other.json", "{}");
    std::string root = scratch.root();
    Tree() {
        std::filesystem::create_directory(root + "/sub");
        std::filesystem::create_hard_link(input, root + "/hard.json");
        std::filesystem::create_symlink(input, root + "/link.json");
        std::filesystem::create_directory_symlink(root, root + "/sub/up");
    }
};

TEST(DeclaredFiles, AnOutputNamingAnInputInAnySpellingIsRefused) {
    Tree t;
    const std::string r = t.root;
    const struct {
        std::string output;
        bool refused;
    } cases[] = {
        {r + "/in.json", true},          {r + "//in.json", true},
        {r + "/./sub/../in.json", true}, {r + "/hard.json", true},  // a hard link
        {r + "/link.json", true},                                   // a symbolic link to it
        {r + "/sub/up/in.json", true},                              // through a linked folder
        {r + "/other.json", false},                                 // another existing file
        {r + "/new.json", false},                                   // a new file beside it
        {r + "/In.json", false},                                    // names are case-sensitive
        {r + "/missing/in.json", false},                            // a folder that is not there
    };
    for (const auto& c : cases) {
        DeclaredFiles files;
        files.reads(t.input, "media list");
        const QvResult result = files.writes(c.output, "Output file");
        EXPECT_EQ(result.error, c.refused) << c.output;
        if (c.refused) {
            EXPECT_EQ(result.messageText(), "Output file is the same file as the media list : " + c.output);
        }
    }
}

TEST(DeclaredFiles, TwoOutputsToOneFileAreRefusedWhetherItExistsOrNot) {
    Tree t;
    const std::string r = t.root;
    const struct {
        std::string first, second;
        bool refused;
    } cases[] = {
        {r + "/new.json", r + "/sub/../new.json", true},          // missing, two spellings
        {r + "/gone/new.json", r + "/gone//./new.json", true},    // missing folder: folded text
        {r + "/gone/new.json", r + "/gone/x/../new.json", true},  //
        {r + "/other.json", r + "/sub/up/other.json", true},      // existing
        {r + "/new.json", r + "/new2.json", false},
    };
    for (const auto& c : cases) {
        DeclaredFiles files;
        ASSERT_FALSE(files.writes(c.first, "Results").error) << c.first;
        const QvResult second = files.writes(c.second, "Copy destination");
        EXPECT_EQ(second.error, c.refused) << c.first << " | " << c.second;
        if (c.refused) {
            EXPECT_EQ(second.messageText(), "Copy destination is the same file as the Results : " + c.second);
        }
    }
}

TEST(DeclaredFiles, ALinkThenParentIsTheFolderAboveWhereTheLinkLeads) {
    // M leads to real/sub: "M/.." is real, existing names or not, never the folder holding M.
    Tree t;
    const std::string r = t.root;
    std::filesystem::create_directories(r + "/real/sub");
    std::filesystem::create_directory(r + "/elsewhere");
    std::filesystem::create_directory_symlink(r + "/real/sub", r + "/elsewhere/M");
    const struct {
        std::string first, second;
        bool refused;
    } cases[] = {
        {r + "/real/o.json", r + "/elsewhere/M/../o.json", true},               // missing name
        {r + "/real/new/o.json", r + "/elsewhere/M/../new/o.json", true},       // missing folder
        {r + "/real/new/o.json", r + "/elsewhere/M/../new/x/../o.json", true},  //
        {r + "/elsewhere/o.json", r + "/elsewhere/M/../o.json", false},         // not its text
        {r + "/elsewhere/M/../a.json", r + "/elsewhere/M/../b.json", false},    //
        {r + "/elsewhere/M/../../in.json", r + "/in.json", true},               // existing
    };
    for (const auto& c : cases) {
        DeclaredFiles files;
        ASSERT_FALSE(files.writes(c.first, "Results").error) << c.first;
        EXPECT_EQ(files.writes(c.second, "Output").error, c.refused) << c.first << " | " << c.second;
        DeclaredFiles reversed;
        ASSERT_FALSE(reversed.writes(c.second, "Results").error) << c.second;
        EXPECT_EQ(reversed.writes(c.first, "Output").error, c.refused) << c.second << " | " << c.first;
    }
}

TEST(DeclaredFiles, AFolderSpellingWithAParentPartIsResolvedOnce) {
    TempAppDataEnv noCacheFolder;
    Tree t;
    std::filesystem::create_directory_symlink(t.root + "/sub", t.root + "/M");
    struct CountingResolutions : platform::FileSystemWrapper {
        CountingResolutions() : FileSystemWrapper(platform::fileSystem()), previous(platform::setFileSystem(this)) {}
        ~CountingResolutions() override { platform::setFileSystem(previous); }
        int resolvedPath(const std::string& path, std::string& out) override {
            ++resolutions;
            return target().resolvedPath(path, out);
        }
        platform::FileSystem* previous;
        int resolutions = 0;
    } counting;
    DeclaredFiles files;
    for (int i = 0; i < 1000; ++i)
        ASSERT_FALSE(files.writes(t.root + "/M/../out/copy" + std::to_string(i), "Copy Destination").error);
    EXPECT_EQ(counting.resolutions, 1);
    EXPECT_TRUE(files.writes(t.root + "/out/copy999", "Copy Destination").error);
}

TEST(DeclaredFiles, AnOutputWrittenAfterItWasDeclaredStillCountsAsThatFile) {
    // A copy job writes its first destination, then meets the same destination again, now
    // existing, through a second spelling.
    Tree t;
    DeclaredFiles files;
    const std::string target = t.root + "/copy.mov";
    ASSERT_FALSE(files.writes(target, "Destination").error);
    t.scratch.write("copy.mov", "media");
    EXPECT_TRUE(files.writes(t.root + "/sub/../copy.mov", "Destination").error);
    EXPECT_TRUE(files.writes(t.root + "/sub/up/copy.mov", "Destination").error);
}

TEST(DeclaredFiles, ARefusedOutputIsNotRememberedAndInputsMayRepeat) {
    Tree t;
    DeclaredFiles files;
    files.reads(t.input, "request file");
    files.reads(t.root + "/hard.json", "input media");  // one file read twice is no clash
    EXPECT_TRUE(files.writes(t.input, "Output").error);
    const QvResult sameFile = files.writes(t.root + "/hard.json", "Output");
    EXPECT_TRUE(sameFile.is(QvErrorKind::Refused));
    EXPECT_EQ(sameFile.systemError(), EINVAL);
    const std::string fresh = t.root + "/fresh.json";
    ASSERT_FALSE(files.writes(fresh, "Output").error);
    EXPECT_EQ(files.writes(fresh, "Second output").messageText(),
              "Second output is the same file as the Output : " + fresh);
}

TEST(DeclaredFiles, EveryFileOfALargeJobStaysKnown) {
    // A copy job declares thousands of sources and destinations: each must still be found after
    // many more were declared, whether the tables grew as they went or were made room for at
    // once (before the first file, or with files already in them, which are placed again).
    constexpr int kFiles = 700;
    const struct {
        const char* name;
        int expectAfter;  // files declared before expect(); -1: no expect
        size_t expected;
    } cases[] = {
        {"growing", -1, 0},
        {"room made first", 0, 2 * kFiles},
        {"room made half-way", kFiles / 2, kFiles},
        {"too little room made", 10, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        DeclaredFiles files;
        for (int i = 0; i < kFiles; ++i) {
            if (i == c.expectAfter) files.expect(c.expected);
            files.reads(t.scratch.write("src" + std::to_string(i), "x"), "Copied File");
            ASSERT_FALSE(files.writes(t.root + "/sub/dst" + std::to_string(i), "Copy Destination").error) << i;
        }
        for (int i = 0; i < kFiles; i += 7) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(files.writes(t.root + "/sub/../src" + n, "Results").messageText(),
                      "Results is the same file as the Copied File : " + t.root + "/sub/../src" + n);
            EXPECT_EQ(files.writes(t.root + "/sub/up/sub/dst" + n, "Results").messageText(),
                      "Results is the same file as the Copy Destination : " + t.root + "/sub/up/sub/dst" + n);
            EXPECT_FALSE(files.checkWrite(t.root + "/sub/src" + n, "Results").error) << n;
        }
    }
}

// Counts the looks at paths, lists folders or refuses to.
class CountingFileSystem : public platform::FileSystemWrapper {
public:
    CountingFileSystem() : m_previous(platform::setFileSystem(this)) {}
    ~CountingFileSystem() override { platform::setFileSystem(m_previous); }
    int info(const std::string& path, bool followLinks, platform::FileInfo& out) override {
        looked.push_back(path);
        return target().info(path, followLinks, out);
    }
    int listFolder(const std::string& folder, bool followLink, std::vector<std::string>& names) override {
        ++listings;
        return refuseListings ? EACCES : target().listFolder(folder, followLink, names);
    }
    std::vector<std::string> looked;
    int listings = 0;
    bool refuseListings = false;

private:
    platform::FileSystem* m_previous;
};

TEST(DeclaredFiles, AFolderOfManyOutputsIsListedOnceAndItsNewNamesAreNotLookedAt) {
    for (const bool refuseListings : {false, true}) {
        SCOPED_TRACE(refuseListings);
        TempAppDataEnv noCacheFolder;  // the only folder listed is the one of the outputs
        Tree t;
        const std::string sub = t.root + "/sub";
        std::filesystem::create_hard_link(t.input, sub + "/hard.json");
        t.scratch.write("sub/old.mov", "old");
        CountingFileSystem counting;
        counting.refuseListings = refuseListings;
        DeclaredFiles files;
        files.reads(t.input, "media list");
        // The first outputs into a folder are looked at, as a command of a few outputs has them.
        for (size_t i = 0; i < DeclaredFiles::kOutputsLookedAt; ++i) {
            const std::string output = sub + "/first" + std::to_string(i);
            counting.looked.clear();
            ASSERT_FALSE(files.writes(output, "Copy Destination").error);
            EXPECT_EQ(std::count(counting.looked.begin(), counting.looked.end(), output), 1) << output;
        }
        EXPECT_EQ(counting.listings, 0);
        const struct {
            std::string name;
            bool refused, existed;
        } outputs[] = {
            {"b.mov", false, false},   {"c.mov", false, false},
            {"old.mov", false, true},   // there when listed: looked at
            {"hard.json", true, true},  // the input under another name, still found
            {"d.mov", false, false},
        };
        for (const auto& o : outputs) {
            counting.looked.clear();
            bool existed = !o.existed;
            EXPECT_EQ(files.writes(sub + "/" + o.name, "Copy Destination", {}, &existed).error, o.refused) << o.name;
            EXPECT_EQ(existed, o.existed) << o.name;
            // Once the folder is listed, a name the listing lacked is not looked at.
            const bool looked = std::count(counting.looked.begin(), counting.looked.end(), sub + "/" + o.name) > 0;
            EXPECT_EQ(looked, refuseListings || o.existed) << o.name;
        }
        EXPECT_EQ(counting.listings, 1);
        // Outputs that clash by name still clash.
        EXPECT_TRUE(files.writes(t.root + "/sub/up/sub/b.mov", "Copy Destination").error);
    }
}

TEST(DeclaredFiles, AnExistingTargetTheUserMayNotWriteIsRefused) {
    Tree t;
    platform::FaultyFileSystem faulty;
    faulty.readOnly = {t.other};
    DeclaredFiles files;
    const QvResult refused = files.writes(t.other, "Results file");
    EXPECT_TRUE(refused.is(QvErrorKind::PermissionDenied));
    EXPECT_EQ(refused.systemError(), EACCES);
    EXPECT_EQ(refused.messageText(), "Results file cannot be written : " + t.other + " : Permission denied");
    // A new file in a writable folder is the writer's business.
    EXPECT_FALSE(files.writes(t.root + "/fresh.json", "Results file").error);
}

TEST(DeclaredFiles, ReadOnlyModeIsRefusedForAUserWhoIsNotRoot) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    Tree t;
    std::filesystem::permissions(t.other, std::filesystem::perms::owner_read);
    DeclaredFiles files;
    EXPECT_TRUE(files.writes(t.other, "Results file").error);
}

TEST(DeclaredFiles, TheSameContentWrittenTwiceToOneFileIsNoClash) {
    Tree t;
    DeclaredFiles files;
    files.reads(t.input, "Copied File");
    const std::string target = t.root + "/copy.json";
    ASSERT_FALSE(files.writes(target, "Copy Destination", "source 1").error);
    EXPECT_FALSE(files.writes(t.root + "/./copy.json", "Copy Destination", "source 1").error);
    EXPECT_TRUE(files.writes(target, "Copy Destination", "source 2").error);
    EXPECT_TRUE(files.writes(target, "Copy Destination").error);
    EXPECT_TRUE(files.writes(t.input, "Copy Destination", "source 1").error);  // inputs have none
}

// An accepted results file loses an earlier run's file at once, before anything is written, so
// that a run that ends before its first write leaves no earlier answer; a refused one keeps it,
// as nothing is written there.
TEST(DeclaredFiles, OnlyAnAcceptedResultsFileLosesTheEarlierRunsFile) {
    Tree t;
    platform::FaultyFileSystem faulty;
    faulty.readOnly = {t.other};
    DeclaredFiles files;
    files.reads(t.input, "request file");
    const std::string earlier = t.scratch.write("results.json", "earlier run");
    EXPECT_TRUE(files.writesResult(t.root + "/hard.json", "results file").is(QvErrorKind::Refused));
    EXPECT_TRUE(files.writesResult(t.other, "results file").is(QvErrorKind::PermissionDenied));
    ASSERT_FALSE(files.writesResult(earlier, "results file").error);
    EXPECT_FALSE(std::filesystem::exists(earlier));
    faulty.writableBytes = 0;  // every write fails
    for (const std::string& path : {t.root + "/hard.json", t.other, earlier})
        EXPECT_TRUE(writeFileContent(path, "this run").error) << path;
    EXPECT_EQ(readWholeFile(t.input), "{}");
    EXPECT_EQ(readWholeFile(t.other), "{}");
    EXPECT_FALSE(std::filesystem::exists(earlier));
}

// What a results path holds when the run declares it: what the write would replace goes (a link,
// not the file it leads to), what is written in place stays, and a file that cannot go refuses the
// results with the reason and stays.
TEST(DeclaredFiles, AResultsFileGoesAsTheWriteWouldReplaceIt) {
    Tree t;
    platform::FaultyFileSystem faulty;
    const std::string r = t.root;
    ASSERT_EQ(::mkfifo((r + "/fifo").c_str(), 0600), 0);
    const std::string busy = t.scratch.write("busy.json", "earlier run");
    faulty.failRemoveFile = {busy};
    const struct {
        std::string path;
        bool goes;
        const char* refusal;  // "" when accepted
    } cases[] = {
        {t.scratch.write("results.json", "earlier run"), true, ""},
        {r + "/link.json", true, ""},  // a link to the input: the link goes, the input stays
        {r + "/fifo", false, ""},
        {"/dev/null", false, ""},
        {r + "/missing.json", true, ""},
        {busy, false, "Results file cannot be written : "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DeclaredFiles files;
        const QvResult declared = files.writesResult(c.path, "Results file");
        EXPECT_EQ(declared.messageText().substr(0, std::string(c.refusal).size()), c.refusal);
        EXPECT_EQ(declared.is(QvErrorKind::PermissionDenied), *c.refusal != 0);
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(c.path)), c.goes);
    }
    EXPECT_EQ(readWholeFile(t.input), "{}");
    EXPECT_EQ(readWholeFile(busy), "earlier run");

    // Once the run has written its own file, a failed rewrite keeps it.
    const std::string results = r + "/results.json";
    DeclaredFiles files;
    ASSERT_FALSE(files.writesResult(results, "Results file").error);
    ASSERT_FALSE(writeFileContent(results, "this run, partial").error);
    for (const platform::WriteFault& fault : platform::kWriteFaults) {
        SCOPED_TRACE(fault.what);
        faulty.reset();
        fault.inject(faulty);
        EXPECT_TRUE(writeFileContent(results, "this run, whole: " + std::string(100, 'w')).error);
        EXPECT_EQ(readWholeFile(results), "this run, partial");
        EXPECT_TRUE(platform::temporariesIn(r).empty());
    }
}

// Shows one path with the identity of another file, as a file made after a removal shows the
// inode the removed one had.
class ReusedInode : public platform::FileSystemWrapper {
public:
    explicit ReusedInode(const platform::FileInfo& removed)
        : m_removed(removed), m_previous(platform::setFileSystem(this)) {}
    ~ReusedInode() override { platform::setFileSystem(m_previous); }
    int info(const std::string& path, bool followLinks, platform::FileInfo& out) override {
        const int rc = target().info(path, followLinks, out);
        if (rc == 0 && path == reusedBy) {
            out.device = m_removed.device;
            out.inode = m_removed.inode;
        }
        return rc;
    }
    std::string reusedBy;

private:
    platform::FileInfo m_removed;
    platform::FileSystem* m_previous;
};

// The results file removed when declared is no file of the run any more: a copy made later that
// gets its inode is the copy, written again with the same bytes without a clash.
TEST(DeclaredFiles, AFileMadeAfterTheEarlierResultsWentIsNotTheResults) {
    Tree t;
    const std::string results = t.scratch.write("results.json", "earlier run");
    platform::FileInfo removed;
    ASSERT_EQ(platform::fileSystem().info(results, true, removed), 0);
    ReusedInode reused(removed);
    DeclaredFiles files;
    ASSERT_FALSE(files.writesResult(results, "Json Results File").error);
    reused.reusedBy = t.scratch.write("copy.mov", "media");
    EXPECT_FALSE(files.writes(reused.reusedBy, "Copy Destination", "a.mov").error);
    EXPECT_FALSE(files.writes(reused.reusedBy, "Copy Destination", "a.mov").error);
    EXPECT_EQ(files.writes(results, "Copy Destination", "a.mov").messageText(),
              "Copy Destination is the same file as the Json Results File : " + results);
}

TEST(DeclaredFiles, ACheckedOutputIsNotRemembered) {
    Tree t;
    DeclaredFiles files;
    files.reads(t.input, "request file");
    const std::string output = t.root + "/out.mov";
    EXPECT_FALSE(files.checkWrite(output, "Output file").error);
    EXPECT_FALSE(files.checkWrite(output, "Output file").error);
    EXPECT_FALSE(files.writes(output, "Output file").error);  // nothing was declared for it
    const QvResult sameFile = files.checkWrite(t.root + "/hard.json", "Output file");
    EXPECT_EQ(sameFile.messageText(), "Output file is the same file as the request file : " + t.root + "/hard.json");
    EXPECT_TRUE(sameFile.is(QvErrorKind::Refused));
}

// A file put in place under a name the run did not choose clashes only with a results file, the
// one file the run writes later by a rename: an output's or an input's name is left to the move
// that never replaces anything, and nothing is declared.
TEST(DeclaredFiles, APlacedFileIsRefusedOnlyUnderAResultsName) {
    Tree t;
    DeclaredFiles files;
    files.reads(t.input, "request file");
    ASSERT_FALSE(files.writes(t.root + "/sub/out.R3D", "trim output").error);
    ASSERT_FALSE(files.writesResult(t.root + "/sub/results.json", "results file").error);
    for (const std::string& path : {t.input, t.root + "/sub/out.R3D", t.root + "/sub/other_001.R3D"})
        EXPECT_FALSE(files.places(path, "trimmed file").error) << path;
    EXPECT_FALSE(files.writes(t.root + "/sub/other_001.R3D", "trim output").error) << "placing declared nothing";
    for (const std::string& spelling :
         {t.root + "/sub/results.json", t.root + "/sub/./results.json", t.root + "/sub/up/sub/results.json"}) {
        const QvResult refused = files.places(spelling, "trimmed file");
        EXPECT_EQ(refused.messageText(), "trimmed file is the same file as the results file : " + spelling);
        EXPECT_TRUE(refused.is(QvErrorKind::Refused));
    }
}

}  // namespace

namespace {

// The program's cache folder in a fresh application-data folder, with an earlier run's
// entries, and a work folder with other ways to name them.
struct CacheTree {
    TempAppDataEnv env;
    std::string cache = env.appDataFolder() + "/Cache";
    ScratchFolder scratch;
    std::string root = scratch.root();
    CacheTree() {
        qvUtf8String made;
        EXPECT_FALSE(getCacheFolder(made).error);
        for (const char* name : {"replaceMediaAndFixPrproj_xmlCorrected", "prprojXMLTemp_job.xml",
                                 "prprojXMLTemp_job.xml.lock", "projectInfos_Options.json"})
            std::ofstream(cache + "/" + name) << "earlier run";
        std::filesystem::create_directory_symlink(cache, root + "/cacheLink");
        std::filesystem::create_directories(env.logFolder());
        std::filesystem::create_directory_symlink(env.logFolder(), root + "/logsLink");
        std::filesystem::create_hard_link(cache + "/prprojXMLTemp_job.xml", root + "/hard.xml");
        std::filesystem::create_hard_link(cache + "/projectInfos_Options.json", root + "/options.json");
        std::filesystem::create_symlink(cache + "/replaceMediaAndFixPrproj_xmlCorrected", root + "/link.xml");
    }
};

TEST(DeclaredFiles, TheProgramsCacheEntriesAreNoOnesOutputs) {
    CacheTree t;
    const std::string& c = t.cache;
    const std::string& r = t.root;
    const std::string correctedMedia = "Corrected XML of -replaceMediaAndFixPrproj";
    const std::string analysis = "Temp XML of -getProjectInfos";
    const struct {
        std::string output;
        std::string entry;  // the role the refusal names; "" for an output that is no entry
    } cases[] = {
        // Every entry of the three commands and its lock file, there or not.
        {c + "/replaceMediaAndFixPrproj_xmlExtractedFile", "Temp XML of -replaceMediaAndFixPrproj"},
        {c + "/replaceMediaAndFixPrproj_xmlCorrected", correctedMedia},
        {c + "/replaceStringByAnother_xmlExtractedFile", "Temp XML of -replaceStringByAnother"},
        {c + "/replaceStringByAnother_xmlCorrected", "Corrected XML of -replaceStringByAnother"},
        {c + "/prprojXMLTemp_job.xml", analysis},
        {c + "/prprojXMLTemp_.xml", analysis},  // an empty command identifier
        {c + "/prprojXMLTemp_other job.xml", analysis},
        {c + "/replaceStringByAnother_xmlCorrected.lock", "Corrected XML lock of -replaceStringByAnother"},
        {c + "/prprojXMLTemp_job.xml.lock", "Temp XML lock of -getProjectInfos"},
        // Other spellings of one.
        {c + "//replaceMediaAndFixPrproj_xmlCorrected", correctedMedia},
        {c + "/../Cache/./replaceMediaAndFixPrproj_xmlCorrected", correctedMedia},
        {r + "/cacheLink/replaceMediaAndFixPrproj_xmlCorrected", correctedMedia},  // a linked folder
        {r + "/link.xml", correctedMedia},                                         // a link to it
        {r + "/logsLink/../Cache/replaceStringByAnother_xmlCorrected.lock",        // a link, then ".."
         "Corrected XML lock of -replaceStringByAnother"},
        {r + "/logsLink/../Cache/prprojXMLTemp_job.xml", analysis},
        {r + "/hard.xml", analysis},  // a hard link
        // Names that are not the program's.
        {c + "/replaceMediaAndFixPrproj_xmlCorrected2", ""},
        {c + "/ReplaceMediaAndFixPrproj_xmlCorrected", ""},
        {c + "/prprojXMLTemp_job.xm", ""},
        {c + "/prprojXMLTemp_job.xml.lock.lock", ""},
        {c + "/projectInfos_Options.json", ""},  // the panel's, read by the test modes
        {r + "/options.json", ""},
        {c + "/sub/prprojXMLTemp_job.xml", ""},
        {r + "/replaceMediaAndFixPrproj_xmlCorrected", ""},
    };
    for (const auto& o : cases) {
        DeclaredFiles files;
        const QvResult written = files.writes(o.output, "Results");
        EXPECT_EQ(written.error, !o.entry.empty()) << o.output;
        if (o.entry.empty()) continue;
        EXPECT_TRUE(written.is(QvErrorKind::Refused));
        EXPECT_EQ(written.systemError(), EINVAL);
        EXPECT_EQ(written.messageText(), "Results is the same file as the " + o.entry + " : " + o.output);
        EXPECT_TRUE(DeclaredFiles().checkWrite(o.output, "Output").error) << o.output;
        // A run that does not look at them (its own check of its results) lets them pass.
        EXPECT_FALSE(DeclaredFiles(DeclaredFiles::CacheEntries::LeftAlone).writes(o.output, "Results").error);
    }
}

TEST(DeclaredFiles, ACacheFolderNotMadeYetIsKnownByItsPath) {
    TempAppDataEnv env;
    const std::string cache = env.appDataFolder() + "/Cache";
    std::filesystem::create_directories(env.logFolder());
    ScratchFolder scratch;
    std::filesystem::create_directory_symlink(env.logFolder(), scratch.root() + "/logsLink");
    for (const std::string& output :
         {cache + "/replaceStringByAnother_xmlCorrected", cache + "//./prprojXMLTemp_a.xml",
          scratch.root() + "/logsLink/../Cache/replaceMediaAndFixPrproj_xmlExtractedFile.lock"})
        EXPECT_TRUE(DeclaredFiles().writes(output, "Results").error) << output;
    EXPECT_FALSE(DeclaredFiles().writes(cache + "/results.json", "Results").error);
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST(DeclaredFiles, ARunWorksThroughItsOwnEntriesOnly) {
    CacheTree t;
    const std::string corrected = t.cache + "/replaceMediaAndFixPrproj_xmlCorrected";
    DeclaredFiles files;
    ASSERT_FALSE(files.worksThrough(corrected, "Corrected XML", platform::LockMode::Exclusive).error);
    ASSERT_FALSE(files.worksThrough(t.cache + "/prprojXMLTemp_job.xml", "Temp XML", platform::LockMode::Shared).error);
    // Its own entries clash under the roles it gave them.
    EXPECT_EQ(files.writes(t.root + "/link.xml", "Results").messageText(),
              "Results is the same file as the Corrected XML : " + t.root + "/link.xml");
    EXPECT_EQ(files.writes(t.root + "/hard.xml", "Results").messageText(),
              "Results is the same file as the Temp XML : " + t.root + "/hard.xml");
    EXPECT_EQ(files.writes(corrected + ".lock", "Results").messageText(),
              "Results is the same file as the Corrected XML lock : " + corrected + ".lock");
    // An entry that is already a file of the run is refused as that file.
    DeclaredFiles reading;
    reading.reads(t.root + "/hard.xml", "Prproj File Input");
    EXPECT_EQ(reading.worksThrough(t.cache + "/prprojXMLTemp_job.xml", "Temp XML", platform::LockMode::Exclusive)
                  .messageText(),
              "Temp XML is the same file as the Prproj File Input : " + t.cache + "/prprojXMLTemp_job.xml");
}

}  // namespace
