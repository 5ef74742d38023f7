#include "prproj/prprojXML_Converter.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/filename.h>

#include "core/AtomicFileWriter.h"
#include "core/qvLogging.h"
#include "platform/filesystem.h"
#include "prproj/prprojXML_GzipWriter.h"
#include "prproj/prprojXML_Inflater.h"

namespace {

// Read size of the XML being compressed.
constexpr size_t kCompressReadSize = size_t(1) << 20;

constexpr const char* kInStreamError = "Error when convertingXML to Prproj - Impossible to open the in stream";
constexpr const char* kOutStreamError = "Error when convertingXML to Prproj - Impossible to open the out stream";
constexpr const char* kReadInStreamError = "Error when convertingXML to Prproj - Impossible to read the in stream";
constexpr const char* kWriteOutStreamError = "Error when convertingXML to Prproj - Impossible to write the out stream";

wxString toWx(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

std::string toUtf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// The path rebuilt in the platform's native form, as UTF-8.
std::string nativeFullPath(const std::string& utf8Path) { return toUtf8(wxFileName(toWx(utf8Path)).GetFullPath()); }

// Inputs are opened only when they are regular files (a FIFO would block), by their UTF-8
// bytes, whatever the process locale says about file names.
FILE* openInput(const std::string& utf8Path) {
    FILE* file = nullptr;
    if (utf8Path.empty() || platform::fileSystem().openInput(utf8Path, file) != 0) return nullptr;
    return file;
}

// Whether inflated XML closes the root element it opens. A project cut short and compressed
// whole (half of its XML, or an empty file) inflates without any error, and would otherwise be
// read as a smaller project. Only the start and the last bytes are kept.
class RootCloseCheck {
public:
    void feed(const char* data, size_t size) {
        if (!rootFound_ && head_.size() < kHeadLimit) {
            head_.append(data, std::min(size, kHeadLimit - head_.size()));
            findRoot();
        }
        if (size >= kTailLimit) {
            tail_.assign(data + size - kTailLimit, kTailLimit);
        } else {
            tail_.append(data, size);
            if (tail_.size() > kTailLimit) tail_.erase(0, tail_.size() - kTailLimit);
        }
    }

    bool closed() const {
        if (!rootFound_) return false;
        if (selfClosed_) return true;
        std::string_view end = tail_;
        trimBlanksAtEnd(end);
        if (end.empty() || end.back() != '>') return false;
        end.remove_suffix(1);
        trimBlanksAtEnd(end);
        const std::string closing = "</" + rootName_;
        return end.size() >= closing.size() && end.substr(end.size() - closing.size()) == closing;
    }

private:
    static constexpr size_t kHeadLimit = size_t(64) * 1024;
    static constexpr size_t kTailLimit = 4096;

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static void trimBlanksAtEnd(std::string_view& text) {
        while (!text.empty() && isBlank(text.back()))
            text.remove_suffix(1);
    }

    // The first element's name, past the declaration, comments and a document type.
    void findRoot() {
        size_t at = 0;
        for (;;) {
            at = head_.find('<', at);
            if (at == std::string::npos || at + 1 >= head_.size()) return;
            const std::string_view rest = std::string_view(head_).substr(at);
            const char* skipTo = rest.starts_with("<?")     ? "?>"
                                 : rest.starts_with("<!--") ? "-->"
                                 : rest.starts_with("<!")   ? ">"
                                                            : nullptr;
            if (skipTo == nullptr) break;
            at = head_.find(skipTo, at + 2);
            if (at == std::string::npos) return;
        }
        const size_t nameEnd = head_.find_first_of(" \t\r\n/>", at + 1);
        const size_t tagEnd = head_.find('>', at + 1);
        if (nameEnd == std::string::npos || tagEnd == std::string::npos) return;
        rootName_ = head_.substr(at + 1, nameEnd - at - 1);
        selfClosed_ = head_[tagEnd - 1] == '/';
        rootFound_ = true;
        head_.clear();
        head_.shrink_to_fit();
    }

    std::string head_;
    std::string tail_;
    std::string rootName_;
    bool rootFound_ = false;
    bool selfClosed_ = false;
};

}  // namespace

QvResult convertPrprojToXML(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath) {
    const std::string projectFullPath = nativeFullPath(prprojPath);
    FILE* projectFile = openInput(projectFullPath);
    if (projectFile == nullptr) return QvResult("Can not open PrProj file : " + projectFullPath);
    std::unique_ptr<FILE, int (*)(FILE*)> closeProject(projectFile, std::fclose);
    QV_LOG(qvLogLevels::INFO, qvUtf8String("ZLib can handle GZIP : 1"));

    const std::string xmlFullPath = nativeFullPath(xmlPath);
    const std::string writeError = "Can not write XML file : " + xmlFullPath;
    AtomicFileWriter output(xmlFullPath);
    if (output.open() != 0) return QvResult(writeError);

    RootCloseCheck rootCheck;
    const InflateOutcome outcome = inflateProject(projectFile, [&](const char* data, size_t size) {
        rootCheck.feed(data, size);
        output.write(std::string_view(data, size));
        return output.error() == 0;
    });
    if (outcome.status == InflateStatus::SinkStopped) return QvResult(writeError);
    if (outcome.status != InflateStatus::Done)
        return QvResult("PrProj File Input seems not to be a good archive file : " + projectFullPath);
    if (outcome.trailingBytesIgnored)
        QV_LOG(qvLogLevels::WARN, qvUtf8String("Bytes after the end of the compressed project are ignored"));
    if (!rootCheck.closed()) return QvResult("PrProj XML ends before its end : " + projectFullPath);
    if (output.commit() != 0) return QvResult(writeError);
    return QvResult();
}

QvResult convertXMLToPrproj(const qvUtf8String& xmlPath, const qvUtf8String& prprojPath) {
    FILE* xmlFile = openInput(nativeFullPath(xmlPath));
    if (xmlFile == nullptr) return QvResult(std::string(kInStreamError));
    std::unique_ptr<FILE, int (*)(FILE*)> closeXml(xmlFile, std::fclose);

    // The project path is used as given, not rebuilt.
    AtomicFileWriter output(prprojPath);
    if (output.open() != 0) return QvResult(std::string(kOutStreamError));

    ParallelGzipWriter deflating(output);
    std::vector<char> buffer(kCompressReadSize);
    for (;;) {
        const size_t count = std::fread(buffer.data(), 1, buffer.size(), xmlFile);
        deflating.write(std::string_view(buffer.data(), count));
        if (count < buffer.size()) break;
    }
    if (std::ferror(xmlFile)) return QvResult(std::string(kReadInStreamError));
    if (deflating.finish() != 0 || output.commit() != 0) return QvResult(std::string(kWriteOutStreamError));
    return QvResult();
}
