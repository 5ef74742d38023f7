/*
 * Implements FilePath, which reads and edits a UTF-8 path through the pointer m_path. That pointer
 * aims either at the object's own m_storage or at a caller's string passed to inPlace. Each
 * constructor runs applyFlags once on that text. Afterwards append and toForwardSlashes edit it,
 * while the getters work on copies, so a query never changes the text. The copy and move members
 * repoint m_path at their own storage whenever the source owned its text.
 */
#include "core/FilePath.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"

namespace {

constexpr char kNativeSeparator = '/';

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void replaceAll(std::string& text, char from, char to) { std::replace(text.begin(), text.end(), from, to); }

std::string forwardSlashed(const std::string& text) {
    std::string copy = text;
    replaceAll(copy, '\\', '/');
    return copy;
}

// Pieces between "/" separators; empty pieces kept, none for an empty text.
std::vector<std::string> splitOnSlash(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        // When no slash is left, slash - start wraps around and substr clamps the count, so the
        // last piece runs to the end: "b//c" gives "b", "", "c".
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

}  // namespace

FilePath::FilePath(const qvUtf8String& path, int flags) : m_storage(path), m_path(&m_storage) { applyFlags(flags); }

FilePath::FilePath(InPlaceTag, qvUtf8String& path, int flags) : m_path(&path) { applyFlags(flags); }

FilePath FilePath::inPlace(qvUtf8String& path, int flags) { return FilePath(InPlaceTag{}, path, flags); }

// m_storage is declared before m_path, so it is already built when its address is taken. An
// in-place source hands over its pointer, so both objects edit the same caller's string.
FilePath::FilePath(const FilePath& other)
    : m_storage(other.m_storage), m_path(other.ownsText() ? &m_storage : other.m_path) {}

FilePath::FilePath(FilePath&& other) noexcept
    : m_storage(std::move(other.m_storage)), m_path(other.ownsText() ? &m_storage : other.m_path) {}

FilePath& FilePath::operator=(const FilePath& other) {
    if (this != &other) {
        m_storage = other.m_storage;
        m_path = other.ownsText() ? &m_storage : other.m_path;
    }
    return *this;
}

FilePath& FilePath::operator=(FilePath&& other) noexcept {
    if (this != &other) {
        const bool owns = other.ownsText();
        m_storage = std::move(other.m_storage);
        m_path = owns ? &m_storage : other.m_path;
    }
    return *this;
}

void FilePath::applyFlags(int flags) {
    std::string& text = *m_path;
    if (flags & FilePathFlag::ForwardSlashes) replaceAll(text, '\\', '/');
    if (flags & FilePathFlag::ToForwardSlashes) toForwardSlashes();
    if (flags & FilePathFlag::BackSlashes) {
        replaceAll(text, kNativeSeparator == '/' ? '\\' : '/', kNativeSeparator);
    }
    if ((flags & FilePathFlag::AddEndSeparator) && !endsWithSeparator()) text += kNativeSeparator;
    // Both separator kinds are stripped, so "/\//" becomes empty, and "C:\a\/" with ForwardSlashes
    // becomes "C:/a".
    if (flags & FilePathFlag::RemoveEndSeparators) {
        while (endsWithSeparator())
            text.pop_back();
    }
}

bool FilePath::exists() const { return platform::fileSystem().exists(*m_path); }

bool FilePath::endsWithSeparator() const { return !m_path->empty() && isSeparator(m_path->back()); }

FilePath& FilePath::toForwardSlashes() {
    replaceAll(*m_path, '\\', '/');
    return *this;
}

qvUtf8String FilePath::getParentFolder() const {
    qvUtf8String copy = *m_path;
    // Replacing slashes and dropping trailing separators keeps every index of the original before
    // the cut. The position found in the copy therefore cuts m_path itself, and the parent keeps
    // its own slashes: "C:\a\b\" gives "C:\a".
    FilePath::inPlace(copy, FilePathFlag::ForwardSlashes | FilePathFlag::RemoveEndSeparators);
    const size_t slash = copy.find_last_of('/');
    if (slash == std::string::npos) return qvUtf8String();
    return qvUtf8String(m_path->substr(0, slash));
}

qvUtf8String FilePath::getFileName(bool withExtension) const {
    const std::string copy = forwardSlashed(*m_path);
    const size_t slash = copy.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == copy.size()) return qvUtf8String();
    std::string name = copy.substr(slash + 1);
    if (!withExtension) {
        const size_t dot = copy.find_last_of('.');
        // The dot is searched over the whole text but only used past the name's first character.
        // So ".hidden" stays whole, "clip." becomes "clip", and in "C:/a.b/c" the folder's dot is
        // ignored.
        if (dot != std::string::npos && dot > slash + 1) name.resize(dot - slash - 1);
    }
    return qvUtf8String(name);
}

std::string_view extensionOf(std::string_view path) {
    const size_t dot = path.rfind('.');
    // A separator after the last dot: the dot is a folder's.
    if (dot == std::string_view::npos || path.find_first_of("/\\", dot + 1) != std::string_view::npos) return {};
    return path.substr(dot + 1);
}

qvUtf8String FilePath::getExtension() const { return qvUtf8String(std::string(extensionOf(*m_path))); }

FilePath& FilePath::append(const qvUtf8String& name) {
    // Each piece of name goes behind exactly one separator, added only when the text does not
    // already end in one. Empty pieces from "//" or a leading "/" contribute only that separator,
    // and an empty name adds nothing.
    for (const std::string& part : splitOnSlash(forwardSlashed(name))) {
        if (!endsWithSeparator()) *m_path += kNativeSeparator;
        *m_path += part;
    }
    return *this;
}

qvUtf8String joinPath(const qvUtf8String& base, const qvUtf8String& name) {
    FilePath path(base, 0);
    path.append(name);
    return path.getPath();
}

Utf8Char getPathSeparator() { return Utf8Char(kNativeSeparator); }
