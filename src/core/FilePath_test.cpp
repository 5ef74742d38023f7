/*
 * Checks FilePath through gtest parameter tables for the constructor flags, the four getters, and
 * append with joinPath. Plain tests then cover separator queries, the in-place form, copy and move
 * ownership, and exists. Each table pairs a case struct with an operator<< so that failures name
 * the input. The getter and append tables use flags 0, so the text keeps both separator kinds as
 * written. The copy test relies on vector growth to move objects, and the exists test builds real
 * files under gtest's temporary directory.
 */
#include "core/FilePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One constructor run: the input text, the FilePathFlag bits, and the text getPath must then
// return.
struct FlagCase {
    const char* path;
    int flags;
    const char* expected;
};

// Lets gtest print a case by its text and flags in parameter output instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const FlagCase& c) { return os << "'" << c.path << "' flags " << c.flags; }

class FilePathFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(FilePathFlags, NormaliseTheTextInTheirFixedOrder) {
    const FlagCase& c = GetParam();
    // Hex output shows the flags in the same form as the FilePathFlag constants.
    EXPECT_EQ(FilePath(qvUtf8String(c.path), c.flags).getPath(), c.expected)
        << "path '" << c.path << "' flags 0x" << std::hex << c.flags;
}

using namespace FilePathFlag;

// The native separator is "/": the "backslash" flag gives native separators.
INSTANTIATE_TEST_SUITE_P(Cases, FilePathFlags,
                         testing::Values(FlagCase{"C:\\a\\b", 0, "C:\\a\\b"},
                                         FlagCase{"C:\\a\\b\\", ForwardSlashes, "C:/a/b/"},
                                         FlagCase{"C:\\a\\b\\", ToForwardSlashes, "C:/a/b/"},
                                         FlagCase{"C:/a//", BackSlashes | RemoveEndSeparators, "C:/a"},
                                         FlagCase{"C:\\a\\\\", BackSlashes | RemoveEndSeparators, "C:/a"},
                                         FlagCase{"C:/a", BackSlashes | AddEndSeparator, "C:/a/"},
                                         FlagCase{"C:\\a", BackSlashes | AddEndSeparator, "C:/a/"},
                                         FlagCase{"C:\\a\\", AddEndSeparator, "C:\\a\\"},
                                         FlagCase{"C:\\a\\/", ForwardSlashes | RemoveEndSeparators, "C:/a"},
                                         FlagCase{"/\\//", RemoveEndSeparators, ""}, FlagCase{"", AddEndSeparator, "/"},
                                         FlagCase{"", RemoveEndSeparators, ""},
                                         // Adding comes before removing, so together they leave no separator.
                                         FlagCase{"a", AddEndSeparator | RemoveEndSeparators, "a"},
                                         FlagCase{"a/", AddEndSeparator | RemoveEndSeparators, "a"}));

// Expected results of the four getters for one path; an empty string means the getter finds
// nothing.
struct GetterCase {
    const char* path;
    const char* parent;
    const char* nameWithExtension;
    const char* nameWithoutExtension;
    const char* extension;
};

std::ostream& operator<<(std::ostream& os, const GetterCase& c) { return os << "'" << c.path << "'"; }

class FilePathGetters : public testing::TestWithParam<GetterCase> {};

TEST_P(FilePathGetters, TakeThePathApartOnBothSeparators) {
    const GetterCase& c = GetParam();
    const FilePath path(qvUtf8String(c.path), 0);
    EXPECT_EQ(path.getParentFolder(), c.parent) << c.path;
    EXPECT_EQ(path.getFileName(true), c.nameWithExtension) << c.path;
    EXPECT_EQ(path.getFileName(false), c.nameWithoutExtension) << c.path;
    EXPECT_EQ(path.getExtension(), c.extension) << c.path;
    // The getters must work on copies, including the inPlace normalisation that getParentFolder
    // runs on its own copy.
    EXPECT_EQ(path.getPath(), c.path) << "a getter changed the text";
}

// "C:\a\b\" has a trailing separator and so no name. In "C:/a.b/c" the dot belongs to a folder. In
// "x\y.txt" the backslash splits the name. "clip.mov", with no separator, has no parent or name
// but still the extension "mov". For "/media//clip.mov//" only the trailing separators go before
// the cut, giving "/media/".
INSTANTIATE_TEST_SUITE_P(Cases, FilePathGetters,
                         testing::Values(GetterCase{"C:\\a\\b\\", "C:\\a", "", "", ""},
                                         GetterCase{"C:/a/b", "C:/a", "b", "b", ""},
                                         GetterCase{"C:\\a", "C:", "a", "a", ""}, GetterCase{"C:\\", "", "", "", ""},
                                         GetterCase{"clip.mov", "", "", "", "mov"},
                                         GetterCase{"C:\\a\\clip.mov", "C:\\a", "clip.mov", "clip", "mov"},
                                         GetterCase{"C:\\a\\clip.MOV", "C:\\a", "clip.MOV", "clip", "MOV"},
                                         GetterCase{"C:\\a\\b.tar.gz", "C:\\a", "b.tar.gz", "b.tar", "gz"},
                                         GetterCase{"C:/a.b/c", "C:/a.b", "c", "c", ""},
                                         GetterCase{"C:/a/.hidden", "C:/a", ".hidden", ".hidden", "hidden"},
                                         GetterCase{"C:\\a\\clip.", "C:\\a", "clip.", "clip", ""},
                                         GetterCase{"/home/u/x\\y.txt", "/home/u/x", "y.txt", "y", "txt"},
                                         GetterCase{"/media//clip.mov//", "/media/", "", "", ""},
                                         GetterCase{"/clip.mov", "", "clip.mov", "clip", "mov"},
                                         GetterCase{"", "", "", "", ""}));

struct AppendCase {
    const char* path;
    const char* name;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const AppendCase& c) {
    return os << "'" << c.path << "' + '" << c.name << "'";
}

class FilePathAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(FilePathAppend, PutsOneNativeSeparatorBetweenComponents) {
    const AppendCase& c = GetParam();
    FilePath path(qvUtf8String(c.path), 0);
    // The member and the free function must agree on every case.
    EXPECT_EQ(path.append(qvUtf8String(c.name)).getPath(), c.expected);
    EXPECT_EQ(joinPath(qvUtf8String(c.path), qvUtf8String(c.name)), c.expected);
}

// A run of separators in name collapses to one, and a leading one is absorbed while a trailing one
// is kept. A trailing "\" on base already counts as the separator. An empty base gains a leading
// "/", and an empty name changes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, FilePathAppend,
                         testing::Values(AppendCase{"C:\\a", "b/c", "C:\\a/b/c"}, AppendCase{"C:/a/", "b", "C:/a/b"},
                                         AppendCase{"C:\\a\\", "b", "C:\\a\\b"}, AppendCase{"C:\\a", "/b", "C:\\a/b"},
                                         AppendCase{"C:\\a", "b//c", "C:\\a/b/c"},
                                         AppendCase{"C:\\a", "b\\\\c", "C:\\a/b/c"},
                                         AppendCase{"C:\\a", "b/", "C:\\a/b/"}, AppendCase{"", "b", "/b"},
                                         AppendCase{"/tmp", "", "/tmp"},
                                         AppendCase{"/tmp", "été.mov", "/tmp/été.mov"}));

TEST(FilePath, SeparatorQueries) {
    EXPECT_EQ(qvUtf8String(getPathSeparator()), "/");
    // An empty path has no last character, so it does not end with a separator.
    EXPECT_FALSE(FilePath(qvUtf8String(), 0).endsWithSeparator());
    EXPECT_FALSE(FilePath(qvUtf8String("a"), 0).endsWithSeparator());
    EXPECT_TRUE(FilePath(qvUtf8String("a/"), 0).endsWithSeparator());
    EXPECT_TRUE(FilePath(qvUtf8String("a\\"), 0).endsWithSeparator());
    FilePath path(qvUtf8String("a\\b\\c"), 0);
    EXPECT_EQ(path.toForwardSlashes().getPath(), "a/b/c");
}

TEST(FilePath, InPlaceFormEditsTheCallersString) {
    qvUtf8String text("C:\\a\\\\");
    // The flags edit the caller's string during construction: "C:\a\\" becomes "C:/a".
    FilePath path = FilePath::inPlace(text, ForwardSlashes | RemoveEndSeparators);
    EXPECT_EQ(text, "C:/a");
    path.append(qvUtf8String("b"));
    EXPECT_EQ(text, "C:/a/b");
    EXPECT_EQ(path.getParentFolder(), "C:/a");
    EXPECT_EQ(text, "C:/a/b") << "a getter edited the caller's string";

    // The owning form never touches the string it was built from.
    qvUtf8String source("x\\");
    // The owning constructor copies source, so the flag and the append edit only that copy.
    FilePath copy(source, ForwardSlashes);
    copy.append(qvUtf8String("y"));
    EXPECT_EQ(source, "x\\");
}

TEST(FilePath, CopiesAndMovesOwnTheirText) {
    // Each copy must read its own storage, never the storage of the object it
    // came from (AddressSanitizer reports a read of freed storage).
    std::vector<FilePath> paths;
    {
        // The text is long enough to live on the heap, where a read through a stale pointer would
        // touch freed memory.
        FilePath original(qvUtf8String("/first/path/that/is/long/enough/to/allocate"), 0);
        paths.push_back(original);
        FilePath assigned(qvUtf8String("unused"), 0);
        // Copy assignment onto an object that already owns other text.
        assigned = original;
        // This change comes after both copies, so only the moved object, later paths[2], carries
        // "/changed".
        original.append(qvUtf8String("changed"));
        paths.push_back(assigned);
        paths.push_back(std::move(original));
    }
    // Twenty more elements force the vector to reallocate, moving every earlier FilePath through
    // the move constructor.
    for (int i = 0; i < 20; ++i) {
        paths.emplace_back(qvUtf8String("/grow/" + std::to_string(i) + "/making/the/vector/move"), 0);
    }
    EXPECT_EQ(paths[0].getPath(), "/first/path/that/is/long/enough/to/allocate");
    EXPECT_EQ(paths[1].getPath(), "/first/path/that/is/long/enough/to/allocate");
    EXPECT_EQ(paths[2].getPath(), "/first/path/that/is/long/enough/to/allocate/changed");
    // Editing one copy must leave the other copy of the same source untouched.
    paths[0].append(qvUtf8String("only-first"));
    EXPECT_EQ(paths[1].getPath(), "/first/path/that/is/long/enough/to/allocate");
    // Index 22 is the last of the twenty added after the first three.
    EXPECT_EQ(paths[22].getPath(), "/grow/19/making/the/vector/move");

    // A copy of an in-place object works on the same caller's string.
    qvUtf8String text("a");
    const FilePath inPlace = FilePath::inPlace(text, 0);
    // Copying a const in-place object shares the caller's string, so appending through the copy
    // changes both text and what the original reads.
    FilePath view = inPlace;
    view.append(qvUtf8String("b"));
    EXPECT_EQ(text, "a/b");
    EXPECT_EQ(inPlace.getPath(), "a/b");
}

TEST(FilePath, ExistsForFilesAndFoldersOnly) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "filepath_exists";
    // Clearing the folder first keeps leftovers from an earlier run from changing the results; the
    // last line clears it again.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "file.txt") << "x";
    EXPECT_TRUE(FilePath(qvUtf8String(dir.string()), 0).exists());
    EXPECT_TRUE(FilePath(qvUtf8String((dir / "sub").string()), 0).exists());
    EXPECT_TRUE(FilePath(qvUtf8String((dir / "file.txt").string()), 0).exists());
    EXPECT_FALSE(FilePath(qvUtf8String((dir / "missing").string()), 0).exists());
    EXPECT_FALSE(FilePath(qvUtf8String(), 0).exists());
    std::filesystem::remove_all(dir);
}

}  // namespace
