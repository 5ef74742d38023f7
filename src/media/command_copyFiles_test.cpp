/*
 * Tests the copy command from reading its JSON to the results file it leaves. Each test gets a
 * fresh scratch folder from the CopyCommand fixture, whose readCommand writes a command to
 * cmd.json and reads it into groups. The helpers action and dependency build command text, while
 * file, actionResult and compactResults build the expected and actual compact results. The early
 * tests check reading (errors, file order, limits per level) and counting bytes. The later ones
 * run copy_and_fillJsonOutput on one group, then command_copyFiles whole, with its refused results
 * paths and failed writes.
 */
#include "media/command_copyFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>
#include <string>

#include "core/DeclaredFiles.h"
#include "core/scopedState_testkit.h"
#include "media/copyFileWin.h"
#include "platform/faultyFileSystem_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder per test for copy commands, sources and destinations.
class CopyCommand : public testing::Test {
protected:
    // A name inside this test's scratch folder; nothing is created.
    std::string path(const std::string& name) const { return scratch.path(name); }
    std::string write(const std::string& name, const std::string& bytes) const { return scratch.write(name, bytes); }
    static std::string read(const std::string& file) { return readWholeFile(file); }

    // Starts groups anew on each call, so a test that reads several commands in turn sees only the
    // last one's groups; cmd.json is overwritten each time.
    QvResult readCommand(const std::string& json) {
        groups = std::make_shared<CopyActionList>();
        return readJSONCopyCommand(write("cmd.json", json), groups);
    }

    // Declared before dir on purpose: members are initialized in declaration order, so
    // scratch.root() is ready when dir takes it.
    ScratchFolder scratch{"wf_copy_"};
    std::string dir = scratch.root();
    std::shared_ptr<CopyActionList> groups;
};

// One action of a command, with its dependencies' JSON.
std::string action(const std::string& input, const std::string& output, const std::string& dependencies = "",
                   const std::string& extra = "") {
    // The text of extra goes in as it is, right before mediaStructureObject, so it must end with a
    // comma and a space, as in R"("onlyProxy": true, )". Paths are inserted without escaping, so
    // they must need no JSON escapes.
    return R"({"input_file": ")" + input + R"(", )" + extra + R"("mediaStructureObject": {"outFilepath": ")" + output +
           R"("}, "dependencies": [)" + dependencies + "]}";
}
// isProxy is always written as a JSON boolean here, unlike the text "true" one test puts in extra
// to show it is not read as true.
std::string dependency(const std::string& input, const std::string& output, bool proxy = false) {
    return R"({"input_file": ")" + input + R"(", "isProxy": )" + (proxy ? "true" : "false") +
           R"(, "mediaStructureObject": {"outFilepath": ")" + output + R"("}})";
}

// Each case gives the exact message. The reason follows the array index with no separator, as in
// "Index : 0Key not found in Object". Keys are read in order (input_file, flag,
// mediaStructureObject, outFilepath, dependencies), so the first missing or mistyped one names the
// error. A top-level outFilepath does not stand in for the one inside mediaStructureObject.
TEST_F(CopyCommand, ReadErrors) {
    const std::string longName(300, 'n');
    const struct {
        std::string json;
        std::string message;
    } cases[] = {
        {"{", "Error Reading Json : Error JSON Syntax"},
        {"[]", "Error Reading Json : Json should be an Object"},
        {R"({"G": 3})", "Error Reading Json : Group is not an Object : G"},
        {R"({"G": {"actions": []}})", "Error Reading Json : Impossible to get internalActions Array in Object : G"},
        {R"({"G": {"internalActions": {}}})",
         "Error Reading Json : Impossible to get internalActions Array in Object : G"},
        {R"({"G": {"internalActions": ["x"]}})",
         "Error Reading Json : Element in Array is not Object for initial Obj : G"},
        {R"({"G": {"internalActions": [{"input_file": "/a", "mediaStructureObject": {"outFilepath": "/b"}}]}})",
         "Error Reading Json : Object at key : dependencies and Array Index : 0Key not found in Object"},
        {R"({"G": {"internalActions": [{"input_file": "/a", "outFilepath": "/b", "mediaStructureObject": {},
            "dependencies": []}]}})",
         "Error Reading Json : Object at key : outFilepath and Array Index : 0Key not found in Object"},
        {R"({"G": {"internalActions": [{"input_file": 5, "mediaStructureObject": {"outFilepath": "/b"},
            "dependencies": []}]}})",
         "Error Reading Json : Object at key : input_file and Array Index : 0Error Syntax"},
        {R"({"G": {"internalActions": [{"input_file": "/a", "mediaStructureObject": "/b", "dependencies": []}]}})",
         "Error Reading Json : Object at key : mediaStructureObject and Array Index : 0Error Syntax"},
        {R"({"G": {"internalActions": [{"input_file": "/a", "mediaStructureObject": {"outFilepath": "/b"},
            "dependencies": {}}]}})",
         "Error Reading Json : Object at key : dependencies and Array Index : 0Error Syntax"},
        {R"({"G": {"internalActions": [)" + action("/a", "/b", "1") + "]}}",
         "Error Reading Json : Element in Dependency Array is not Object"},
        // The index is the action's, also for a fault in one of its dependencies.
        {R"({"G": {"internalActions": [)" + action("/a", "/b") + "," +
             action("/a", "/b", dependency("/c", "/d") + "," + dependency("/c", "/d") + R"(, {"input_file": "/e"})") +
             "]}}",
         "Error Reading Json : Object at key : mediaStructureObject and Array Index : 1Key not found in Object"},
        // The message keeps at most 256 bytes.
        {R"({")" + longName + R"(": 1})", ("Error Reading Json : Group is not an Object : " + longName).substr(0, 256)},
    };
    // Every case reads into fresh groups through readCommand, so no case depends on an earlier
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 120));
        const QvResult result = readCommand(c.json);
        EXPECT_TRUE(result.error);
        EXPECT_EQ(result.messageText(), c.message);
    }
    // A command file that does not exist fails in the read itself, before any check of the root.
    groups = std::make_shared<CopyActionList>();
    EXPECT_EQ(readJSONCopyCommand(path("none.json"), groups).messageText(), "Error Reading Json : Not Found");
}

// Group C fails on its first action, which is not an object. A and B, completed before it, stay in
// groups in file order.
TEST_F(CopyCommand, GroupsReadBeforeAFaultStay) {
    const QvResult result = readCommand(R"({"A": {"internalActions": []}, "B": {"internalActions": [)" +
                                        action("/a", "/b") + R"(]}, "C": {"internalActions": [1]}})");
    EXPECT_TRUE(result.error);
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[1]->groupName, "B");
}

// The repeated key "G" is read as two separate groups, in file order, and unknown members such as
// "other" are skipped. A top-level outFilepath is ignored in favour of the one in
// mediaStructureObject.
TEST_F(CopyCommand, ReadsGroupsActionsAndDependenciesInFileOrder) {
    const QvResult result =
        readCommand(R"({"G": {"other": 1, "internalActions": [)" +
                    action("/in/a", "/out/a", dependency("/in/p", "/out/p", true) + "," + dependency("/in/q", "/out/q"),
                           R"("onlyProxy": "true", "outFilepath": "/ignored", )") +
                    "," + action("/in/b", "/out/b", "", R"("onlyProxy": true, )") +
                    R"(]}, "Empty": {"internalActions": []}, "G": {"internalActions": []}})");
    ASSERT_FALSE(result.error) << result.messageText();
    ASSERT_EQ(groups->size(), 3u);
    const CopyAction& first = *(*groups)[0];
    EXPECT_EQ(first.groupName, "G");
    ASSERT_EQ(first.internalActions.size(), 2u);
    const InternalAction& a = first.internalActions[0];
    EXPECT_EQ(a.mainFile.inputFile, "/in/a");
    EXPECT_EQ(a.mainFile.outFilepath, "/out/a");
    EXPECT_FALSE(a.onlyProxy);  // the text "true" is no boolean
    ASSERT_EQ(a.dependencies.size(), 2u);
    EXPECT_EQ(a.dependencies[0].inputFile, "/in/p");
    EXPECT_EQ(a.dependencies[0].outFilepath, "/out/p");
    EXPECT_TRUE(a.dependencies[0].isProxy);
    EXPECT_FALSE(a.dependencies[1].isProxy);
    EXPECT_FALSE(a.dependencies[0].success);
    EXPECT_TRUE(a.dependencies[0].details.empty());
    EXPECT_TRUE(first.internalActions[1].onlyProxy);
    EXPECT_EQ((*groups)[1]->groupName, "Empty");
    EXPECT_TRUE((*groups)[1]->internalActions.empty());
    EXPECT_EQ((*groups)[2]->groupName, "G");

    // An empty root object is no error; it yields no groups and a total of 0 bytes.
    EXPECT_FALSE(readCommand("{}").error);
    EXPECT_TRUE(groups->empty());
    DeclaredFiles files;
    EXPECT_EQ(getTotalFilesSize(groups, files), 0u);
}

// Joins count copies of item with commas, for JSON arrays and member lists.
std::string repeated(const std::string& item, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + item;
    return text;
}

// Each level stops right after the entry that reaches the limit, whether more follow or not.
TEST_F(CopyCommand, EachLevelKeepsAtMostTheLimit) {
    const size_t limit = 3;
    // With count equal to the limit nothing is cut off. With one more, the read stops after the
    // third entry at each level, so g3, the fourth actions and the fourth dependencies are all
    // left out, and no error is returned.
    for (size_t count : {limit, limit + 1}) {
        SCOPED_TRACE(count);
        std::string groupsJson;
        for (size_t i = 0; i < count; ++i)
            groupsJson += (i ? ",\"g" : "\"g") + std::to_string(i) + R"(": {"internalActions": [)" +
                          repeated(action("/a", "/b", repeated(dependency("/c", "/d"), count)), count) + "]}";
        groups = std::make_shared<CopyActionList>();
        ASSERT_FALSE(readJSONCopyCommand(write("cmd.json", "{" + groupsJson + "}"), groups, limit).error);
        ASSERT_EQ(groups->size(), limit);
        EXPECT_EQ(groups->back()->groupName, "g2");
        for (const auto& group : *groups) {
            ASSERT_EQ(group->internalActions.size(), limit);
            for (const InternalAction& a : group->internalActions)
                EXPECT_EQ(a.dependencies.size(), limit);
        }
    }
}

TEST_F(CopyCommand, TotalCountsRegularFilesToBeCopied) {
    write("a", std::string(100, 'a'));
    write("p", std::string(30, 'p'));
    write("q", std::string(7, 'q'));
    write("empty", "");
    fs::create_directory(path("folder"));
    // All destinations are the same "/o" because only sources are looked at when counting. The
    // second action is onlyProxy, so only its proxy p (30 bytes) counts, neither its main file nor
    // q.
    const QvResult result = readCommand(
        R"({"G": {"internalActions": [)" +
        action(path("a"), "/o", dependency(path("p"), "/o", true) + "," + dependency(path("q"), "/o")) + "," +
        action(path("a"), "/o", dependency(path("p"), "/o", true) + "," + dependency(path("q"), "/o"),
               R"("onlyProxy": true, )") +
        "," + action(path("empty"), "/o") + "," + action(path("folder"), "/o") + "," + action(path("none"), "/o") +
        "," + action("a", "/o") + "]}}");
    ASSERT_FALSE(result.error) << result.messageText();
    // 100 + 30 + 7, then the proxy only, then nothing for an empty file, a folder,
    // a missing file and a relative path.
    DeclaredFiles files;
    EXPECT_EQ(getTotalFilesSize(groups, files), 137u + 30u);
}

// The helper leaves success false and details empty, as a freshly read entry has them.
CopyFileInfos file(const std::string& from, const std::string& to, bool proxy = false) {
    CopyFileInfos infos;
    infos.inputFile = from;
    infos.outFilepath = to;
    infos.isProxy = proxy;
    return infos;
}

// The results root around the members that copy_and_fillJsonOutput wrote, in compact form, read
// back from a file at path.
std::string compactResults(const JsonStreamWriter& written, const std::string& path) {
    // Wraps the members in a root object the way writeResults does, then parses the file back.
    // toString then gives compact text, so the comparison does not depend on pretty printing.
    // "unreadable" makes a failed write or read show as a plain mismatch.
    JsonStreamWriter root(path);
    root.startObject();
    root.appendMembers(written);
    root.endObject();
    JsonDocument document;
    if (root.finish().error || document.readFile(path).error) return "unreadable";
    return document.toString();
}

// The compact results text of one action as copy_and_fillJsonOutput writes it.
std::string actionResult(const CopyFileInfos& main, const std::vector<CopyFileInfos>& dependencies, bool onlyProxy,
                         bool success, const std::string& details) {
    // Follows the member order copy_and_fillJsonOutput writes: input_file, output_file, onlyProxy
    // only when set, dependencies, success, details. Texts are inserted unescaped, so the cases
    // use paths with nothing to escape.
    std::string text = R"({"input_file":")" + main.inputFile + R"(","output_file":")" + main.outFilepath + "\"";
    if (onlyProxy) text += R"(,"onlyProxy":true)";
    text += R"(,"dependencies":[)";
    for (size_t i = 0; i < dependencies.size(); ++i) {
        const CopyFileInfos& d = dependencies[i];
        text += (i ? "," : "") + std::string(R"({"input_file":")") + d.inputFile + R"(","output_file":")" +
                d.outFilepath + R"(","success":)" + (d.success ? "true" : "false") + R"(,"details":")" + d.details +
                "\"}";
    }
    return text + R"(],"success":)" + (success ? "true" : "false") + R"(,"details":")" + details + "\"}";
}

TEST_F(CopyCommand, ActionResultsFollowTheCopies) {
    write("a", "main");
    write("p", "proxy");
    write("q", "other");
    // A destination in a folder that does not exist, so its copy fails with "No such file or
    // directory".
    const std::string missingFolder = path("none/x");
    struct Case {
        const char* name;
        CopyFileInfos main;
        std::vector<CopyFileInfos> dependencies;
        bool onlyProxy;
        // Expected: each dependency's success and details, the action's, the files made.
        std::vector<std::pair<bool, std::string>> dependencyResults;
        bool success;
        std::string details;
        std::set<std::string> made;
    };
    // A missing main file is no QvResult error, so its dependencies are still copied. A failed
    // main copy stops the dependencies, which keep success false and empty details. Either failure
    // among dependencies replaces the main file's own details with "some dependencies have failed
    // to copy".
    const Case cases[] = {
        {"only proxies, none marked",
         file(path("a"), path("A")),
         {file(path("p"), path("P")), file(path("q"), path("Q"))},
         true,
         {{true, ""}, {true, ""}},
         true,
         "",
         {}},
        {"only proxies",
         file(path("a"), path("A")),
         {file(path("p"), path("P"), true), file(path("q"), path("Q"))},
         true,
         {{true, ""}, {true, ""}},
         true,
         "",
         {"P"}},
        {"missing main file, dependencies still copied",
         file(path("none"), path("A")),
         {file(path("p"), path("P"))},
         false,
         {{true, ""}},
         false,
         "Input File not found",
         {"P"}},
        {"missing main file and a failing dependency",
         file(path("none"), path("A")),
         {file(path("p"), missingFolder), file(path("q"), path("Q"))},
         false,
         {{false, "No such file or directory"}, {true, ""}},
         false,
         "some dependencies have failed to copy",
         {"Q"}},
        {"failed main copy: no dependency tried",
         file(path("a"), missingFolder),
         {file(path("p"), path("P")), file(path("q"), path("Q"))},
         false,
         {{false, ""}, {false, ""}},
         false,
         "some dependencies have failed to copy",
         {}},
        {"failed main copy without dependencies",
         file(path("a"), missingFolder),
         {},
         false,
         {},
         false,
         "No such file or directory",
         {}},
        {"failing dependency after the main file",
         file(path("a"), path("A")),
         {file(path("p"), path("P"), true), file(path("q"), "Q")},
         false,
         {{true, ""}, {false, "Path is not absolute : Q"}},
         false,
         "some dependencies have failed to copy",
         {"A", "P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destinations from the previous case are removed so that made reflects only this case.
        for (const char* made : {"A", "P", "Q"})
            fs::remove(path(made));
        auto group = std::make_shared<CopyAction>();
        group->groupName = "G";
        // Aggregate order of InternalAction: mainFile, dependencies, onlyProxy.
        group->internalActions.push_back({c.main, c.dependencies, c.onlyProxy});
        JsonStreamWriter root;
        root.startObject();
        JsonStreamWriter results = root.memberPart();
        // Hides the progress lines the copies print; a total of 0 is enough, as only results and
        // files made are checked.
        testing::internal::CaptureStdout();
        CopyProgress progress = startCopyProgress(0);
        DeclaredFiles files;
        EXPECT_FALSE(copy_and_fillJsonOutput(0, group, results, progress, files).error);
        testing::internal::GetCapturedStdout();

        // The expected dependencies are the inputs with each one's success and details set from
        // dependencyResults.
        std::vector<CopyFileInfos> expected = c.dependencies;
        for (size_t i = 0; i < expected.size(); ++i)
            std::tie(expected[i].success, expected[i].details) = c.dependencyResults[i];
        EXPECT_EQ(
            compactResults(results, path("results.json")),
            R"({"G":{"internalActions":[)" + actionResult(c.main, expected, c.onlyProxy, c.success, c.details) + "]}}");
        for (const char* made : {"A", "P", "Q"})
            EXPECT_EQ(fs::exists(path(made)), c.made.count(made) == 1) << made;
    }
}

// With a total of 80 bytes, the 10-byte main file brings the progress to 12.5 and the 30-byte
// dependency to (10 + 30) / 80 = 50. Both lines carry the index passed in, 2, while the first line
// carries index 0 and 0.0.
TEST_F(CopyCommand, FilesOfAGroupShareItsIndexInTheProgressLines) {
    write("a", std::string(10, 'a'));
    write("p", std::string(30, 'p'));
    auto group = std::make_shared<CopyAction>();
    group->groupName = "third";
    group->internalActions.push_back({file(path("a"), path("A")), {file(path("p"), path("P"))}, false});
    JsonStreamWriter root;
    root.startObject();
    JsonStreamWriter results = root.memberPart();
    testing::internal::CaptureStdout();
    CopyProgress progress = startCopyProgress(80);
    DeclaredFiles files;
    (void)copy_and_fillJsonOutput(2, group, results, progress, files);  // the test reads the progress lines
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "<<{\"currentFileIndex\": 0,\"progress\": 0.0}>>\n"
              "<<{\"currentFileIndex\": 2,\"progress\": 12.5}>>\n"
              "<<{\"currentFileIndex\": 2,\"progress\": 50}>>\n");
}

// The results file is pretty-printed exactly as the document of the same results would be:
// with no group, and with groups of proxies, dependencies, failures and texts to escape.
TEST_F(CopyCommand, ResultsFileIsWrittenAsTheBuiltDocument) {
    const std::string a = write("a caf\xC3\xA9", "main");
    const std::string p = write("p", "proxy");
    const std::string commands[] = {
        "{}",
        R"({"G1": {"internalActions": [)" + action(a, path("A"), dependency(p, path("P"), true)) + "," +
            action(a, path("B"), dependency(p, path("Q")), R"("onlyProxy": true,)") + "," +
            action(path("none"), path("C")) + R"(]}, "G2": {"internalActions": []}, "G\"3\\": {"internalActions": [)" +
            action(a, path("none/D"), dependency(p, "relative")) + "]}}",
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        write("cmd.json", command);
        testing::internal::CaptureStdout();
        EXPECT_EQ(command_copyFiles({"-copyFiles", path("cmd.json"), path("results.json")}), 0);
        testing::internal::GetCapturedStdout();
        JsonDocument built;
        ASSERT_FALSE(built.readFile(path("results.json")).error);
        ASSERT_FALSE(built.writeFile(path("built.json")).error);
        // The streamed results file must match, byte for byte, what JsonDocument writes after
        // parsing it.
        EXPECT_EQ(read(path("results.json")), read(path("built.json")));
    }
}

// Results that would replace a file the run reads: no copy, no line, nothing written.
TEST_F(CopyCommand, ResultsOverAFileOfTheRunAreRefusedBeforeAnyCopy) {
    const std::string source = write("a", "media");
    const std::string command = write("cmd.json", R"({"G": {"internalActions": [)" + action(source, path("A")) + "]}}");
    // The command file itself, the same file named through "/./", and a source are all refused. In
    // every case the run returns 0, prints no progress line, leaves both files as they were and
    // copies nothing.
    for (const std::string& results : {command, dir + "/./cmd.json", source}) {
        SCOPED_TRACE(results);
        testing::internal::CaptureStdout();
        EXPECT_EQ(command_copyFiles({"-copyFiles", command, results}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(read(command), R"({"G": {"internalActions": [)" + action(source, path("A")) + "]}}");
        EXPECT_EQ(read(source), "media");
        EXPECT_FALSE(fs::exists(path("A")));
    }
}

// A last write that fails leaves no partial results file standing as the run's answer.
TEST_F(CopyCommand, AFailedLastWriteLeavesNoPartialResults) {
    write("a", "media");
    const std::string command =
        write("cmd.json", R"({"G1": {"internalActions": [)" + action(path("a"), path("A")) +
                              R"(]}, "G2": {"internalActions": [)" + action(path("a"), path("B")) + "]}}");
    const struct {
        const char* what;
        int sparedWrites;  // results writes that succeed before the disk is full
    } cases[] = {{"first group written, last write fails", 1}, {"no write succeeds", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("results.json"));
        platform::FaultyFileSystem faulty;
        // No bytes can be written except those of the spared files.
        faulty.writableBytes = 0;
        faulty.sparedFiles = c.sparedWrites;
        testing::internal::CaptureStdout();
        EXPECT_EQ(command_copyFiles({"-copyFiles", command, path("results.json")}), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(fs::exists(path("results.json")));
        // A failed write leaves no temporary file behind in the folder.
        EXPECT_TRUE(platform::temporariesIn(dir).empty());
        // The copies go on while the results cannot be written: B, from the second group, is made
        // with its bytes.
        EXPECT_EQ(read(path("B")), "media");
    }
}

}  // namespace
