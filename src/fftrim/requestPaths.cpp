#include "fftrim/requestPaths.h"

#include <utility>

namespace {

const JsonValue* member(const JsonValue& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// The path under the first member named name, else alias, as the tool looks its keys up, when it
// holds a NUL; else empty.
std::string unusablePath(const JsonValue& object, const char* name, const char* alias = nullptr) {
    const char* key = member(object, name) || !alias ? name : alias;
    std::string path;
    bool usable = true;
    if (JsonDocument::getPath(object, key, path, usable) != JsonError::NoError || usable) return {};
    return path;
}

}  // namespace

RequestFilePaths::RequestFilePaths(std::string text) {
    m_read = !m_document.readText(std::move(text)).error;
    if (!m_read) return;
    const JsonValue* requests = member(m_document.root(), "TrimRequests");
    if (!requests) requests = member(m_document.root(), "trims");
    if (requests && requests->IsArray()) m_requests = requests;
}

std::string RequestFilePaths::unusableResponsePath() const {
    return m_read ? unusablePath(m_document.root(), "OutputJsonFile") : std::string();
}

UnusableRequestPaths RequestFilePaths::request(std::size_t index) const {
    if (!m_requests || index >= m_requests->Size()) return {};
    const JsonValue& element = *(m_requests->Begin() + index);
    return {unusablePath(element, "InputFile", "in_file"), unusablePath(element, "OutputFile", "out_file")};
}
