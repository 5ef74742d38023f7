/*
 * Checks how a path's kind is taken from the extension after its last dot, lower-cased, and how
 * the list is read: lines split on LF with one CR dropped, leading and trailing blanks kept, empty
 * lines skipped, at most 10001 paths, and open failures for a missing file or a folder. The
 * MediaList fixture writes list.txt into a fresh scratch folder and holds the output vectors.
 */
#include "media/getInfosUtils.h"

#include <gtest/gtest.h>

#include "platform/scratch_testkit.h"

namespace {

TEST(GetInfosKind, fromTheLastExtensionLowerCased) {
    const struct {
        const char* path;
        int kind;
    } rows[] = {
        {"C:/Media/A001.BRAW", kGetInfosBRAW},
        {"/m/a.braw", kGetInfosBRAW},
        {"D:\\R\\clip.R3D", kGetInfosR3D},
        {"/m/clip.Nev", kGetInfosNEV},
        {"/m/notes.txt", kGetInfosUnknown},
        {"/m/noextension", kGetInfosUnknown},
        {"/m.braw/clip", kGetInfosUnknown},
        {"C:\\a.r3d\\b", kGetInfosUnknown},
        {"/m/clip.braw.mov", kGetInfosUnknown},
        {"/m/clip.r3d ", kGetInfosUnknown},
        {"", kGetInfosUnknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(getInfosKindOf(row.path), row.kind);
    }
}

class MediaList : public ::testing::Test {
protected:
    std::string write(const std::string& text) { return m_scratch.write("list.txt", text); }

    ScratchFolder m_scratch{"wf_media_list_"};
    std::string m_folder = m_scratch.root();
    std::vector<std::pair<int, std::string>> m_entries;
    std::vector<int> m_kinds;
};

TEST_F(MediaList, crLfLinesEmptyLinesAndBlanksKept) {
    const QvResult read =
        readGetInfosTxt(write("/a/x.braw\r\n\r\n /b/y.R3D\r\n/c/z.txt \r\n/d/w.braw\r\r\n"), m_entries, m_kinds);
    ASSERT_FALSE(read.error);
    const std::vector<std::pair<int, std::string>> expected = {{kGetInfosBRAW, "/a/x.braw"},
                                                               {kGetInfosR3D, " /b/y.R3D"},
                                                               {kGetInfosUnknown, "/c/z.txt "},
                                                               {kGetInfosUnknown, "/d/w.braw\r"}};
    EXPECT_EQ(m_entries, expected);
    EXPECT_EQ(m_kinds, (std::vector<int>{kGetInfosBRAW, kGetInfosR3D, kGetInfosUnknown}));
}

TEST_F(MediaList, emptyListReadsNothing) {
    ASSERT_FALSE(readGetInfosTxt(write("\n\r\n\n"), m_entries, m_kinds).error);
    EXPECT_TRUE(m_entries.empty());
    EXPECT_TRUE(m_kinds.empty());
}

TEST_F(MediaList, atMost10001Paths) {
    std::string text;
    for (int i = 0; i < 10001; ++i)
        text += "/m/" + std::to_string(i) + ".r3d\n";
    // The trailing empty lines do not count, so exactly 10001 paths pass; appending one more path
    // fails.
    ASSERT_FALSE(readGetInfosTxt(write(text + "\n\n"), m_entries, m_kinds).error);
    EXPECT_EQ(m_entries.size(), 10001u);
    m_entries.clear();
    const QvResult tooMany = readGetInfosTxt(write(text + "/m/last.r3d"), m_entries, m_kinds);
    EXPECT_EQ(std::string(tooMany.messageText()), "Too much filepaths in Txt Input");
}

TEST_F(MediaList, unreadableListsFailToOpen) {
    // The folder fails to open just like the missing file.
    for (const std::string& path : {m_folder + "/missing.txt", m_folder}) {
        SCOPED_TRACE(path);
        const QvResult read = readGetInfosTxt(path, m_entries, m_kinds);
        EXPECT_EQ(std::string(read.messageText()), "Impossible to open Txt Input");
    }
}

}  // namespace
