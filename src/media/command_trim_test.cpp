#include "media/command_trim.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/JsonDocument.h"
#include "media/media_testkit.h"
#include "platform/filesystemWrapper_testkit.h"
#include "platform/idleThread_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

const char* const kBrawClip =
    "BRAW-STANDIN 1\nframe_count = 48\nframe_rate = 24\nstart_timecode = 01:00:00:00\nwidth = 64\nheight = 32\n";

// A 48-frame RED stand-in clip whose frame n is four bytes "f<n>..", with further header lines.
std::string redClip(const std::string& extra) {
    std::string text =
        "R3D-STANDIN 1\nframe_count = 48\nframe_rate = 24\nstart_timecode = 10:00:00:00\n"
        "frame_bytes = 4\n" +
        extra + "payload\n";
    for (int frame = 0; frame < 48; ++frame)
        text += ("f" + std::to_string(frame) + "...").substr(0, 4);
    return text;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How many threads this process runs.
std::size_t threadCount() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The (success, details) of every result in the file; empty when there is no file.
std::vector<std::pair<bool, std::string>> resultsIn(const std::string& path) {
    std::vector<std::pair<bool, std::string>> results;
    JsonDocument document;
    if (!fs::exists(path) || document.readFile(path).error) return results;
    for (const JsonValue& entry : document.root().GetArray())
        results.emplace_back(entry["success"].GetBool(), entry["details"].GetString());
    return results;
}

// Hands the results file's commit a termination signal just before or just after its rename, on
// the committing thread or on another one; a thread that handed it on waits there for the end.
class SignalAtResultsCommit : public platform::FileSystemWrapper {
public:
    SignalAtResultsCommit(std::string results, bool afterRename, bool otherThread)
        : m_results(std::move(results)), m_afterRename(afterRename), m_otherThread(otherThread) {
        if (m_otherThread) m_idle = startIdleThread();
    }
    int commitTemporary(platform::TemporaryFile& file) override {
        if (file.target != m_results) return target().commitTemporary(file);
        if (!m_afterRename) deliver();
        const int rc = target().commitTemporary(file);
        deliver();
        return rc;
    }

private:
    void deliver() {
        if (m_otherThread) {
            ::pthread_kill(m_idle, SIGTERM);
            awaitTheEnd(m_idle, SIGTERM);
        }
        ::raise(SIGTERM);
        while (true)
            ::pause();
    }

    std::string m_results;
    bool m_afterRename;
    bool m_otherThread;
    pthread_t m_idle{};
};

class CommandTrim : public testing::Test {
protected:
    void SetUp() override {
        MediaSdkEnv::putBrawLibrary(m_env.byName());
        MediaSdkEnv::putRedLibrary(m_env.byName());
    }
    // Runs the command on the requests written last; its exit code.
    int run() { return command_trim({"-quorvane_trim", m_requests, results()}); }
    // The requests file of one request, at name in the media folder.
    void request(const std::string& input, const std::string& output, const std::string& name) {
        m_requests = media.path(name);
        JsonDocument requests;
        requests.init(false);
        JsonValue request(rapidjson::kObjectType);
        requests.addString(request, "input_file", input);
        requests.addString(request, "output_file", output);
        requests.addUint64(request, "start_time_frame", 0);
        requests.addUint64(request, "end_time_frame", 4);
        requests.pushValue(requests.root(), request);
        EXPECT_FALSE(requests.writeFile(m_requests).error);
    }
    std::string results() const { return media.path("results.json"); }
    // The JSON object of a request for frames 0 to 4.
    static std::string requestText(const std::string& input, const std::string& output) {
        return "{\"input_file\": \"" + input + "\", \"output_file\": \"" + output +
               "\", \"start_time_frame\": 0, \"end_time_frame\": 4}";
    }

    MediaSdkEnv m_env;
    ScratchFolder media{"wftrimcmd_"};
    std::string m_requests;
};

// A request's files are kept exactly when the results file that reports it takes its name: a
// termination signal just before that rename leaves neither the result nor a file of the request
// (and the retry succeeds), one just after it leaves both, whichever thread the signal reaches.
// A RED trim of 72 files shows that every file is held back, however many.
TEST_F(CommandTrim, ResultsAndTheFilesTheyReportAreCommittedAsOneStep) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // Threads that earlier tests of this process left could hold a lock at a fork (CTest runs each
    // test in a process of its own).
    if (threadCount() != 1) GTEST_SKIP() << "needs a process of one thread: run it alone";
    std::string extraFiles;
    for (int i = 2; i <= 72; ++i)
        extraFiles += std::string(extraFiles.empty() ? "" : ",") + "C_0-3_0" + std::to_string(i) + ".R3D";
    media.write("A.braw", kBrawClip);
    media.write("A.sidecar", "{\"timecode\": \"01:00:00:00\"}\n");
    media.write("C_001.R3D", redClip("extra_files.trim = " + extraFiles + "\n"));
    media.write("C.RMD", "rmd");
    const struct {
        const char* name;
        const char* clip;
        const char* output;
        std::size_t files;  // in the output folder after a trim
    } kinds[] = {{"BRAW", "A.braw", "o.braw", 2}, {"RED", "C_001.R3D", "o.R3D", 73}};
    const struct {
        const char* name;
        bool afterRename;
        bool otherThread;
    } sides[] = {
        {"before the rename, on the committing thread", false, false},
        {"before the rename, on another thread", false, true},
        {"after the rename, on the committing thread", true, false},
        {"after the rename, on another thread", true, true},
    };
    int number = 0;
    for (const auto& kind : kinds) {
        for (const auto& side : sides) {
            SCOPED_TRACE(std::string(kind.name) + ", " + side.name);
            fs::remove(results());
            const std::string folder = media.path("out" + std::to_string(number++));
            const std::string output = folder + "/" + kind.output;
            // This process starts no thread (no run, no file replaced: the threads that close
            // replaced files) and every run is a child's: a thread that held a lock at a fork, the
            // allocator's included, would leave the child waiting for it for ever.
            request(media.path(kind.clip), output, "requests" + std::to_string(number) + ".json");
            ASSERT_EQ(threadCount(), 1u) << "a thread of this process could hold a lock at the fork";
            auto runAndReceive = [&] {
                SignalAtResultsCommit signalled(results(), side.afterRename, side.otherThread);
                platform::setFileSystem(&signalled);
                run();
                ::_exit(0);
            };
            EXPECT_EXIT(runAndReceive(), testing::KilledBySignal(SIGTERM), "");
            if (side.afterRename) {
                EXPECT_EQ(resultsIn(results()), (std::vector<std::pair<bool, std::string>>{{true, ""}}));
                EXPECT_EQ(namesIn(folder).size(), kind.files);
                continue;
            }
            EXPECT_EQ(resultsIn(results()), (std::vector<std::pair<bool, std::string>>{}));
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
            EXPECT_EXIT(::_exit(run()), testing::ExitedWithCode(0), "") << "the retry";
            EXPECT_EQ(resultsIn(results()), (std::vector<std::pair<bool, std::string>>{{true, ""}}));
            EXPECT_EQ(namesIn(folder).size(), kind.files);
        }
    }
    EXPECT_EQ(namesIn(media.root()).size(), 4u + 8u + 8u + 1u) << "the clips, the outputs, requests and results";
}

// The results file never takes the place of a file a trim placed, however its path is spelt: the
// RED request whose SDK names a file as the results fails before it places anything, and the
// other requests and the results are written as usual.
TEST_F(CommandTrim, ResultsNeverTakeThePlaceOfATrimmedFile) {
    media.write("A.braw", kBrawClip);
    media.write("C_001.R3D", redClip("extra_files.trim = C_0-3_002.R3D\n"));
    fs::create_directories(media.path("out"));
    fs::create_directory_symlink(media.path("out"), media.path("linked"));
    const struct {
        const char* results;
        const char* named;  // the trimmed file it would replace
    } cases[] = {
        {"out/C_0-3_001.R3D", "C_0-3_001.R3D"},
        {"out/C_0-3_002.R3D", "C_0-3_002.R3D"},
        {"out/./C_0-3_001.R3D", "C_0-3_001.R3D"},
        {"linked/C_0-3_002.R3D", "C_0-3_002.R3D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.results);
        for (const auto& entry : fs::directory_iterator(media.path("out")))
            fs::remove(entry.path());
        m_requests = media.path("requests.json");
        media.write("requests.json", "[" + requestText(media.path("C_001.R3D"), media.path("out/o.R3D")) + "," +
                                         requestText(media.path("A.braw"), media.path("out/o.braw")) + "]");
        const std::string resultsPath = media.path(c.results);
        EXPECT_EQ(command_trim({"-quorvane_trim", m_requests, resultsPath}), 0);
        EXPECT_EQ(
            resultsIn(resultsPath),
            (std::vector<std::pair<bool, std::string>>{
                {false, "trimmed file is the same file as the results file : " + media.path("out") + "/" + c.named},
                {true, ""}}));
        JsonDocument written;
        ASSERT_FALSE(written.readFile(resultsPath).error);
        EXPECT_STREQ(written.root()[0]["finalTrimmedFilepath"].GetString(), "") << "no trimmed file is reported";
        EXPECT_EQ(namesIn(media.path("out")), (std::vector<std::string>{c.named, "o.braw"}))
            << "the results under the trimmed file's name, the other request's clip";
    }
}

// A clip's sidecar or RMD and their aside names are inputs of the run, as the clip is: a results
// path naming one, whether it exists or not and however it is spelt (through a link, or through a
// folder the run would make), is refused before anything changes.
TEST_F(CommandTrim, AResultsPathNamingACompanionIsRefusedBeforeAnythingChanges) {
    media.write("A.braw", kBrawClip);
    media.write("A.sidecar", "sidecar");
    media.write("B.braw", kBrawClip);  // without a sidecar
    media.write("C_001.R3D", redClip(""));
    media.write("C.RMD", "rmd");
    fs::create_directory_symlink(media.root(), media.path("linked"));
    const struct {
        const char* results;
        const char* role;
    } cases[] = {
        {"A.sidecar", "trimmed clip's sidecar"},
        {"A_tempRenamed.sidecar", "aside name of a trimmed clip's sidecar"},
        {"B.sidecar", "trimmed clip's sidecar"},
        {"C.RMD", "trimmed clip's RMD"},
        {"C_tempRmd.RMD", "aside name of a trimmed clip's RMD"},
        {"linked/A.sidecar", "trimmed clip's sidecar"},
        {"out/new/../../C_tempRmd.RMD", "aside name of a trimmed clip's RMD"},
        {"linked/out/../B_tempRenamed.sidecar", "aside name of a trimmed clip's sidecar"},
    };
    m_requests =
        media.write("requests.json", "[" + requestText(media.path("A.braw"), media.path("out/new/a.braw")) + "," +
                                         requestText(media.path("B.braw"), media.path("out/b.braw")) + "," +
                                         requestText(media.path("C_001.R3D"), media.path("out/c.R3D")) + "]");
    const std::vector<std::string> before = namesIn(media.root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.results);
        const std::string resultsPath = media.path(c.results);
        EXPECT_EQ(command_trim({"-quorvane_trim", m_requests, resultsPath}), 0);
        EXPECT_EQ(namesIn(media.root()), before);
        EXPECT_EQ(readWholeFile(media.path("A.sidecar")), "sidecar");
        EXPECT_EQ(readWholeFile(media.path("C.RMD")), "rmd");
        EXPECT_NE(m_env.log().find("results file is the same file as the " + std::string(c.role) + " : " + resultsPath),
                  std::string::npos);
    }
}

// Results spelt through a link into a folder the run makes are known by their text only until the
// run has made it: a trimmed clip placed at that very file is never replaced by them. The write
// that finds the clip there fails as an unwritable results file does, and the clip is taken back.
TEST_F(CommandTrim, ResultsThroughALinkIntoAFolderTheRunMakesNeverReplaceAClip) {
    media.write("A.braw", kBrawClip);
    media.write("C_001.R3D", redClip(""));
    fs::create_directories(media.path("out"));
    fs::create_directory_symlink(media.path("out"), media.path("linked"));
    const struct {
        const char* clip;
        const char* output;
        const char* results;
    } cases[] = {
        {"A.braw", "out/new/o.braw", "linked/new/o.braw"},
        {"C_001.R3D", "out/new/o.R3D", "linked/new/C_0-3_001.R3D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        request(media.path(c.clip), media.path(c.output), "requests.json");
        const std::string resultsPath = media.path(c.results);
        EXPECT_EQ(command_trim({"-quorvane_trim", m_requests, resultsPath}), 0);
        EXPECT_EQ(namesIn(media.path("out")), std::vector<std::string>{}) << "the clip taken back, its folder too";
        EXPECT_NE(m_env.log().find("Cannot replace " + resultsPath + " : File exists"), std::string::npos);
        EXPECT_NE(m_env.log().find("Trimmed files taken back, no results file reports them : " + media.path(c.output)),
                  std::string::npos);
    }
}

}  // namespace
