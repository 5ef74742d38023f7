#include "fftrim/requestPaths.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <cjson/cJSON.h>

namespace {

const JsonValue* member(const JsonValue& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// The path under the first member named name, else alias, as the tool looks its keys up, shown
// when it is not a valid text; else empty.
std::string unusablePath(const JsonValue& object, const char* name, const char* alias = nullptr) {
    const char* key = member(object, name) || !alias ? name : alias;
    std::string path;
    bool usable = true;
    if (JsonDocument::getPath(object, key, path, usable) != JsonError::NoError || usable) return {};
    return path;
}

void renameMember(cJSON* item, const std::string& name) {
    char* whole = static_cast<char*>(cJSON_malloc(name.size() + 1));
    if (!whole) throw std::bad_alloc();
    std::memcpy(whole, name.c_str(), name.size() + 1);
    if (!(item->type & cJSON_StringIsConst)) cJSON_free(item->string);
    item->string = whole;
    item->type &= ~cJSON_StringIsConst;
}

// Makes a text item that is not valid a raw item whose text is the JSON string of its shown
// form: printed so in the response, and no text to the tool's readers, which then answer as for
// a value of the wrong kind.
void makeUnreadable(cJSON* item, const std::string& shown) {
    std::unique_ptr<cJSON, void (*)(cJSON*)> text(cJSON_CreateString(shown.c_str()), cJSON_Delete);
    char* printed = text ? cJSON_PrintUnformatted(text.get()) : nullptr;
    if (!printed) throw std::bad_alloc();
    cJSON_free(item->valuestring);
    item->valuestring = printed;
    item->type = (item->type & ~0xFF) | cJSON_Raw;
}

// Walks the layer's value and cJSON's item of the same text side by side: both keep the members
// in the order of the text, duplicates included.
void takeTextsWhole(const JsonValue& value, cJSON* item) {
    if (value.IsString() && cJSON_IsString(item)) {
        const std::string_view text(value.GetString(), value.GetStringLength());
        if (!JsonDocument::isValidText(text)) makeUnreadable(item, JsonDocument::showText(text));
    } else if (value.IsObject() && cJSON_IsObject(item)) {
        cJSON* child = item->child;
        for (auto member = value.MemberBegin(); member != value.MemberEnd() && child; ++member, child = child->next) {
            const std::string_view name(member->name.GetString(), member->name.GetStringLength());
            if (!JsonDocument::isValidText(name)) renameMember(child, JsonDocument::showText(name));
            takeTextsWhole(member->value, child);
        }
    } else if (value.IsArray() && cJSON_IsArray(item)) {
        cJSON* child = item->child;
        for (auto element = value.Begin(); element != value.End() && child; ++element, child = child->next)
            takeTextsWhole(*element, child);
    }
}

}  // namespace

void RequestFilePaths::takeTextsWhole(cJSON* document) const {
    if (m_read) ::takeTextsWhole(m_document.root(), document);
}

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
