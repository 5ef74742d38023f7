#pragma once
// A path held as UTF-8 text, with the questions the program asks of paths:
// existence, parent folder, file name, extension, and appending names.
// Both "/" and "\" count as separators when a path is taken apart; the program
// builds paths with the native separator ("/" here). A "\" inside a file name
// is therefore read as a separator: a known limitation of these parsers.

#include <string_view>

#include "core/qvUtf8String.h"

// Bits of the FilePath constructor's flags; applied in the fixed order
// ForwardSlashes, ToForwardSlashes, BackSlashes, AddEndSeparator, RemoveEndSeparators.
namespace FilePathFlag {
constexpr int AddEndSeparator = 0x01;      // a native separator at the end, unless one is there
constexpr int RemoveEndSeparators = 0x02;  // every trailing separator removed
constexpr int ForwardSlashes = 0x10;       // every "\" becomes "/"
constexpr int ToForwardSlashes = 0x20;     // the same, through toForwardSlashes()
constexpr int BackSlashes = 0x40;          // every separator becomes the native one ("/" here)
}  // namespace FilePathFlag

// The text after the last dot of path's last component, in place; empty without one. Either
// separator counts.
std::string_view extensionOf(std::string_view path);

class FilePath {
public:
    // Works on its own copy of the path.
    explicit FilePath(const qvUtf8String& path, int flags = 0);
    // Works on the caller's string itself: the flags and every edit change it.
    // The string must outlive the object and its copies.
    static FilePath inPlace(qvUtf8String& path, int flags = 0);

    // A copy of an object that owns its text owns a copy of the text; a copy of
    // an in-place object works on the same caller's string.
    FilePath(const FilePath& other);
    FilePath(FilePath&& other) noexcept;
    FilePath& operator=(const FilePath& other);
    FilePath& operator=(FilePath&& other) noexcept;
    ~FilePath() = default;

    const qvUtf8String& getPath() const { return *m_path; }

    // True when a file or folder exists at the path; false for an empty text.
    bool exists() const;
    bool endsWithSeparator() const;
    FilePath& toForwardSlashes();

    // The folder that holds the path, as written; empty without a separator.
    qvUtf8String getParentFolder() const;
    // The last component; empty when the path ends with a separator or has none.
    qvUtf8String getFileName(bool withExtension) const;
    // The text after the last dot of the last component, case kept.
    qvUtf8String getExtension() const;
    // Appends the components of name, one native separator between each.
    FilePath& append(const qvUtf8String& name);

private:
    struct InPlaceTag {};
    FilePath(InPlaceTag, qvUtf8String& path, int flags);
    void applyFlags(int flags);
    bool ownsText() const { return m_path == &m_storage; }

    qvUtf8String m_storage;
    qvUtf8String* m_path;
};

// base with name appended (FilePath::append), as a new text.
qvUtf8String joinPath(const qvUtf8String& base, const qvUtf8String& name);
// The separator the program puts between a folder and a name: "/" here.
Utf8Char getPathSeparator();
