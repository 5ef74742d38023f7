/*
 * Tests media path replacement through whole rewrites of generated projects. The cases cover which
 * Media and FileProjectItem elements get a new path, how that path is written in slash, backslash
 * and JSON forms, which output paths are refused, and what happens to lines that are not UTF-8.
 * They also cover relative-path and history lines and media reached through merged clips and
 * sequences. Each case compares the rewritten XML with an expected document and the success flags
 * with one expected flag per action.
 */
#include "rewrite/prprojXML_MediaPathFix.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rewrite/rewriteProject_testkit.h"
#include "platform/scratch_testkit.h"

namespace {

using namespace testProject;

// The media path as it sits in the XML, backslashes included; json(kOld) is how an action names
// the same path.
const std::string kOld = "C:\\media\\a.mov";

// item "item-a" -> master "m-a" -> a video and an audio clip -> two media sources -> "media-a".
std::vector<std::string> itemWithMedia(const std::string& suffix, const std::string& mediaUid) {
    // Both sources point at the same media UID, so one item reaches one media twice.
    return {clipItem("item-" + suffix, "m-" + suffix),
            masterClip("m-" + suffix, {"cv-" + suffix, "ca-" + suffix}),
            clip("VideoClip", "cv-" + suffix, "sv-" + suffix),
            clip("AudioClip", "ca-" + suffix, "sa-" + suffix),
            mediaSource("VideoMediaSource", "sv-" + suffix, mediaUid),
            mediaSource("AudioMediaSource", "sa-" + suffix, mediaUid)};
}

std::string replaceAction(const std::string& item, const std::string& input, const std::string& output,
                          bool fileItem = false) {
    return R"({"action": "replaceMediaPath", "projectItemID": ")" + item + R"(", "input_file": ")" + input +
           R"(", "output_file": ")" + output + R"(", "isFileProjectItem": )" + (fileItem ? "true" : "false") + "}";
}

std::string json(const std::string& text) {
    // Escapes only the backslash and the double quote, which is enough for the paths used here.
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Removes every copy of the line from the text.
std::string withoutLine(const std::string& text, const std::string& line) { return replaced(text, line, ""); }

class MediaPathTest : public ::testing::Test {
protected:
    // Runs the rewrite of xml by the actions; the corrected XML.
    std::string rewrite(const std::string& actionsJson, const std::string& xml) {
        return runRewrite(scratch, actions, actionsJson, xml);
    }
    // The success flags of the replaceMediaPath actions, one per action in the order given.
    std::vector<bool> successes() { return successesOf(actions, kReplaceMediaPath); }

    ScratchFolder scratch{"wf_rewrite_"};
    ReplaceAndFixActions actions;
};

TEST_F(MediaPathTest, MediaLinesGetTheNewPath) {
    const std::vector<std::string> itemA = itemWithMedia("a", "media-a");
    std::vector<std::string> parts = itemA;
    parts.push_back(mediaAt("media-a", kOld));
    const std::string xml = document(parts);
    // The relative-path line that mediaAt writes; every case whose media is rewritten expects it
    // gone.
    const std::string relative = "\t\t<RelativePath>..\\rel\\x.mov</RelativePath>\n";
    // Each expected document is the input with kOld replaced and the relative line dropped, or the
    // input itself when nothing may change.
    const struct {
        const char* name;
        std::string actions;
        std::string expected;
        std::vector<bool> success;
    } cases[] = {
        {"backslash paths stay backslash paths, & escaped",
         replaceAction("item-a", json(kOld), "D:/new & co/b.mov"),
         withoutLine(replaced(xml, kOld, "D:\\new &amp; co\\b.mov"), relative),
         {true}},
        {"found by the item's ObjectUID, path given with slashes",
         replaceAction("item-a", "C:/media/a.mov", "E:/b"),
         withoutLine(replaced(xml, kOld, "E:\\b"), relative),
         {true}},
        {"another media path: nothing", replaceAction("item-a", "C:/other.mov", "E:/b"), xml, {false}},
        {"media already at the new path", replaceAction("item-a", "C:/x.mov", json(kOld)), xml, {true}},
        {"an unknown item", replaceAction("nobody", json(kOld), "E:/b"), xml, {false}},
        {"a control character in the new path", replaceAction("item-a", json(kOld), "E:/b\\u0001c"), xml, {false}},
        {"a NUL in the new path", replaceAction("item-a", json(kOld), "E:/b\\u0000c"), xml, {false}},
        {"a new path that is not UTF-8", replaceAction("item-a", json(kOld), "E:/b\xff\xfe"), xml, {false}},
        {"U+FFFF in the new path", replaceAction("item-a", json(kOld), "E:/b\\uffff"), xml, {false}},
        {"U+FFFE in the new path", replaceAction("item-a", json(kOld), "E:/b\xef\xbf\xbe"), xml, {false}},
        {"a new path of other scripts",
         replaceAction("item-a", json(kOld), "E:/\\u00e9t\\u00e9/\\ud83c\\udfa5"),
         withoutLine(replaced(xml, kOld, "E:\\\xc3\xa9t\xc3\xa9\\\xf0\x9f\x8e\xa5"), relative),
         {true}},
        {"two actions on one media: the last wins",
         replaceAction("item-a", json(kOld), "E:/first") + ", " + replaceAction("item-a", json(kOld), "E:/second"),
         withoutLine(replaced(xml, kOld, "E:\\second"), relative),
         {false, true}},
        {"no project item: found by the media path",
         replaceAction("noProjectItem", "C:/media/a.mov", "/Volumes/M/b.mov"),
         withoutLine(replaced(xml, kOld, "\\Volumes\\M\\b.mov"), relative),
         {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite(R"({"g": [)" + c.actions + "]}", xml), c.expected);
        EXPECT_EQ(successes(), c.success);
    }
}

// A path line that is not UTF-8 (a project written by an older tool) is never edited: the XML
// would mix two encodings. Its action fails. A media element is found by its path, which only
// bytes that are not UTF-8 could name, and an action holding such bytes is refused as it is read;
// a file project item is found by its identifier.
TEST_F(MediaPathTest, PathLinesThatAreNotUtf8AreLeftAndFailTheirAction) {
    // \xe9 on its own is a Latin-1 byte, not valid UTF-8.
    const std::string latin1 = "C:\\media\\caf\xe9.mov";
    std::vector<std::string> parts = itemWithMedia("a", "media-a");
    parts.push_back(mediaAt("media-a", latin1));
    parts.push_back(element("FileProjectItem", true, "file-a", {"<FullPath>" + latin1 + "</FullPath>"}));
    const std::string xml = document(parts);
    const struct {
        const char* name;
        std::string actions;
    } cases[] = {
        {"media element", replaceAction("item-a", "C:/media/caf\xe9.mov", "E:/b.mov")},
        {"file project item", replaceAction("file-a", "C:/media/cafe.mov", "E:/b.mov", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In either case the XML must come back byte for byte and the single action must not
        // succeed.
        EXPECT_EQ(rewrite(R"({"g": [)" + c.actions + "]}", xml), xml);
        EXPECT_EQ(successes(), std::vector<bool>{false});
    }
}

TEST_F(MediaPathTest, PathFormsOfTheMediaElement) {
    const std::string slashPath = "/Volumes/Media/a b.mov";
    const struct {
        const char* name;
        std::vector<std::string> mediaLines;
        // Output strings are spliced into JSON as written: D:\\\\x\\\\y.mov in C++ is the path
        // D:\x\y.mov, and /New/y\\\".mov is /New/y".mov.
        std::string output;
        std::vector<std::string> expectedLines;  // empty: unchanged
        bool success;
        std::string input = "";  // the action's input_file when not the slash path
    } cases[] = {
        {"slash paths get slashes",
         {"<FilePath>" + slashPath + "</FilePath>"},
         "D:\\\\x\\\\y.mov",
         {"<FilePath>D:/x/y.mov</FilePath>"},
         true},
        {"JSON FilePath: only its mFilePath text",
         {"<FilePath>{\"mFilePath\":\"" + slashPath + "\",\"mOther\":1}</FilePath>"},
         "/New/y.mov",
         {"<FilePath>{\"mFilePath\":\"/New/y.mov\",\"mOther\":1}</FilePath>"},
         true},
        {"JSON FilePath with backslashes: the new ones escaped as JSON",
         {"<FilePath>{\"mFilePath\":\"C:\\\\media\\\\a b.mov\",\"mOther\":1}</FilePath>"},
         "D:/x & y/z.mov",
         {"<FilePath>{\"mFilePath\":\"D:\\\\x &amp; y\\\\z.mov\",\"mOther\":1}</FilePath>"},
         true,
         "C://media//a b.mov"},
        {"JSON ActualMediaFilePath with backslashes too",
         {"<ActualMediaFilePath>{\"mFilePath\":\"C:\\\\media\\\\a b.mov\"}</ActualMediaFilePath>",
          "<FilePath>{\"mFilePath\":\"C:\\\\media\\\\a b.mov\"}</FilePath>"},
         "D:/z.mov",
         {"<ActualMediaFilePath>{\"mFilePath\":\"D:\\\\z.mov\"}</ActualMediaFilePath>",
          "<FilePath>{\"mFilePath\":\"D:\\\\z.mov\"}</FilePath>"},
         true,
         "C://media//a b.mov"},
        {"JSON FilePath and a double quote in the new path",
         {"<FilePath>{\"mFilePath\":\"" + slashPath + "\"}</FilePath>"},
         "/New/y\\\".mov",
         {},
         false},
        {"a plain FilePath takes a double quote",
         {"<FilePath>" + slashPath + "</FilePath>"},
         "/New/y\\\".mov",
         {"<FilePath>/New/y\".mov</FilePath>"},
         true},
        {"relative path first: the decision is taken there",
         {"<Title>a b.mov</Title>", "<RelativePath>../a b.mov</RelativePath>",
          "<FilePath>" + slashPath + "</FilePath>"},
         "/New/y.mov",
         {"<Title>a b.mov</Title>", "<FilePath>/New/y.mov</FilePath>"},
         true},
        {"no path line", {"<Title>a b.mov</Title>"}, "/New/y.mov", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> parts = itemWithMedia("a", "media-a");
        parts.push_back(media("media-a", c.mediaLines));
        const std::string xml = document(parts);
        std::vector<std::string> expectedParts = itemWithMedia("a", "media-a");
        expectedParts.push_back(media("media-a", c.expectedLines));
        // input goes through json() so that any backslash in it reaches the action escaped; in the
        // JSON cases the double-slash form is still expected to match the stored backslash path.
        const std::string input = c.input.empty() ? slashPath : c.input;
        EXPECT_EQ(rewrite(R"({"g": [)" + replaceAction("item-a", json(input), c.output) + "]}", xml),
                  c.expectedLines.empty() ? xml : document(expectedParts));
        EXPECT_EQ(successes(), std::vector<bool>{c.success});
    }
}

TEST_F(MediaPathTest, AValueThatAlsoNamesTheTagsChangesOnlyTheValue) {
    std::vector<std::string> parts = itemWithMedia("a", "media-a");
    parts.push_back(media("media-a", {"<FilePath>Path</FilePath>"}));
    std::vector<std::string> expected = itemWithMedia("a", "media-a");
    expected.push_back(media("media-a", {"<FilePath>N</FilePath>"}));
    // The tag names contain Path too, yet only the value between them changes to N.
    EXPECT_EQ(rewrite(R"({"g": [)" + replaceAction("item-a", "Path", "N") + "]}", document(parts)), document(expected));
}

TEST_F(MediaPathTest, FileProjectItemsAndUnlistedMedia) {
    // The file item's lines include a nested ProjectItem and a Name; only its FullPath line may
    // change.
    const std::string fileItem = element("FileProjectItem", true, "file-1",
                                         {"<ProjectItem Version=\"1\">", "\t<Name>doc.pdf</Name>", "</ProjectItem>",
                                          "<FullPath>C:\\docs\\doc.pdf</FullPath>"});
    std::vector<std::string> parts = itemWithMedia("a", "media-a");
    parts.push_back(mediaAt("media-a", kOld));
    parts.push_back(mediaAt("media-b", "C:\\media\\b.mov"));
    parts.push_back(fileItem);
    const std::string xml = document(parts);
    const std::string out = rewrite(R"({"g": [)" + replaceAction("file-1", "C:/docs/doc.pdf", "E:/d&d.pdf", true) +
                                        ", " + replaceAction("item-a", json(kOld), "E:/a.mov") + "]}",
                                    xml);
    const std::string relative = "\t\t<RelativePath>..\\rel\\x.mov</RelativePath>\n";
    // media-b keeps its relative path; only media-a loses its own.
    const size_t bAt = xml.find("<Media ObjectUID=\"media-b\"");
    const std::string expected = withoutLine(replaced(xml.substr(0, bAt), kOld, "E:\\a.mov"), relative) +
                                 replaced(xml.substr(bAt), "C:\\docs\\doc.pdf", "E:\\d&amp;d.pdf");
    EXPECT_EQ(out, expected);
    // Both actions succeed, listed in the order given, the file item first.
    EXPECT_EQ(successes(), (std::vector<bool>{true, true}));
}

TEST_F(MediaPathTest, MediaHistoryLinesGoWhenAsked) {
    std::vector<std::string> lines = {"<FilePath>" + kOld + "</FilePath>",
                                      "<MediaFileHistory0>C:\\older\\a.mov</MediaFileHistory0>",
                                      "<MediaFileHistory1>D:\\oldest\\a.mov</MediaFileHistory1>"};
    const std::string xml = document({media("media-a", lines)});
    // Both history lines go and only the FilePath line stays, unchanged because no replacement was
    // asked.
    EXPECT_EQ(rewrite(R"({"g": [{"action": "removeMediaHistory"}]})", xml), document({media("media-a", {lines[0]})}));
    EXPECT_TRUE((*actions.globalActions)[kRemoveMediaHistory]->success);
    // Without the global action the history stays; without history lines it reports no success.
    EXPECT_EQ(rewrite(R"({"g": [)" + replaceAction("x", "C:/y", "C:/z") + "]}", xml), xml);
    const std::string plain = document({media("media-a", {lines[0]})});
    EXPECT_EQ(rewrite(R"({"g": [{"action": "removeMediaHistory"}]})", plain), plain);
    // The flag is read after the third rewrite, which found no history line to remove.
    EXPECT_FALSE((*actions.globalActions)[kRemoveMediaHistory]->success);
}

TEST_F(MediaPathTest, MediaOfMergedClipsAndNestedSequences) {
    // item-m -> master m-m -> clip cv-m -> sequence source -> sequence seq -> subclips of item a's master.
    const auto project = [](bool merged, bool nested) {
        std::vector<std::string> parts = itemWithMedia("a", "media-a");
        parts.push_back(mediaAt("media-a", kOld));
        parts.insert(parts.end(),
                     {clipItem("item-m", "m-m"), masterClip("m-m", {"cv-m"}), clip("VideoClip", "cv-m", "ss-m"),
                      sequenceSource("VideoSequenceSource", "ss-m", "seq"), subClip("sub-1", "m-a")});
        std::vector<std::string> subClips = {"sub-1"};
        if (nested) {
            // A subclip of a master clip whose clip is itself a sequence.
            parts.insert(parts.end(),
                         {subClip("sub-2", "m-n"), masterClip("m-n", {"cv-n"}), clip("VideoClip", "cv-n", "ss-n"),
                          sequenceSource("VideoSequenceSource", "ss-n", "other")});
            subClips.push_back("sub-2");
        }
        parts.push_back(sequence("seq", merged, subClips));
        return document(parts);
    };
    const std::string action = R"({"g": [)" + replaceAction("item-m", json(kOld), "E:/a.mov") + "]}";
    const std::string relative = "\t\t<RelativePath>..\\rel\\x.mov</RelativePath>\n";
    for (bool merged : {true, false}) {
        SCOPED_TRACE(merged ? "merged clip" : "sequence");
        const std::string xml = project(merged, false);
        // Through either kind of sequence, item-m reaches media-a through sub-1 and rewrites it as
        // item-a would.
        EXPECT_EQ(rewrite(action, xml), withoutLine(replaced(xml, kOld, "E:\\a.mov"), relative));
        EXPECT_EQ(successes(), std::vector<bool>{true});
    }
    // A sequence one level down: skipped with a WARN line inside a plain sequence, the end of the
    // rewrite inside a merged clip.
    RewriteLog log;
    const std::string plain = project(false, true);
    EXPECT_EQ(rewrite(action, plain), withoutLine(replaced(plain, kOld, "E:\\a.mov"), relative));
    // Exactly one WARN line, for the skipped sequence source of sub-2's master.
    EXPECT_EQ(log.take("WARN").size(), 1u);
    try {
        (void)rewrite(action, project(true, true));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ERROR - Sequence kind inside Merged Clip");
    }
    // Exactly one log line names the unsupported case.
    EXPECT_EQ(log.take("We do not support Sequence kind inside Merged Clips !").size(), 1u);
}

}  // namespace
