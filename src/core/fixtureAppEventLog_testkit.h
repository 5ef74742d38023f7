/*
 * Stands in for the platform event log: the constructor loads the events sorted by file name,
 * reads the publisher names and installs itself, and the destructor puts back whatever log was
 * installed before. query resets a single delivery counter that next advances, handing out event
 * handles oldest first or, when reversed, newest first. renderXml and formatMessage find their
 * event through the handle's stored index, copying into the caller's buffer or reporting the size
 * needed. Handles are entries of one map that close erases, and every call checks the handle's
 * kind there, so a closed or wrong handle fails with code 6.
 */
#pragma once
// Test support: an Application event log over a folder of event XML files, as Windows renders
// them, installed as the process's event log while it lives. Files "*.xml" are the events,
// oldest first in name order; "<name>.txt" beside one is its message; "publishers.txt" names,
// one a line, the providers whose publisher metadata opens. Every handle is counted, so a test
// can check that all were closed. Only the test programs include this.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/qvUtf8String.h"
#include "platform/appEventLog.h"

class FixtureAppEventLog : public platform::AppEventLog {
public:
    explicit FixtureAppEventLog(const std::filesystem::path& folder) {
        // A set keeps the files in path order, which is the event order; a missing folder leaves
        // no events.
        std::set<std::filesystem::path> files;
        if (std::filesystem::is_directory(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().extension() == ".xml") files.insert(entry.path());
        for (const auto& file : files) {
            std::filesystem::path message = file;
            message.replace_extension(".txt");
            // An event has a message only when its .txt exists; an empty .txt gives an empty
            // message, not none.
            m_events.push_back({utf8ToU16String(read(file).c_str()),
                                std::filesystem::exists(message) ? std::optional(read(message)) : std::nullopt});
        }
        std::istringstream publishers(read(folder / "publishers.txt"));
        for (std::string line; std::getline(publishers, line);)
            m_publishers.insert(line);
        // The previous log is kept for the destructor, so fixtures nested in scopes restore in
        // reverse order.
        m_previous = platform::setAppEventLog(this);
    }
    ~FixtureAppEventLog() override { platform::setAppEventLog(m_previous); }
    FixtureAppEventLog(const FixtureAppEventLog&) = delete;
    FixtureAppEventLog& operator=(const FixtureAppEventLog&) = delete;

    // Set by the test: the query fails with this code; next() fails once this many events came.
    std::optional<std::uint32_t> queryError;
    std::optional<std::size_t> failAfterEvents;

    // What the program asked for.
    std::u16string channel;
    std::u16string xpath;
    bool reverse = false;
    std::vector<std::uint32_t> batchSizes;
    std::map<std::string, int> publisherOpenings;

    std::size_t openHandles() const { return m_open.size(); }

    platform::EventLogHandle query(const std::u16string& channel_, const std::u16string& xpath_, bool reverse_,
                                   std::uint32_t& error) override {
        channel = channel_;
        xpath = xpath_;
        reverse = reverse_;
        if (queryError) {
            error = *queryError;
            return nullptr;
        }
        // One counter serves every query, so a new query restarts delivery for all of them.
        m_delivered = 0;
        return open(Kind::Query, 0);
    }
    bool next(platform::EventLogHandle query, std::uint32_t count, std::uint32_t,
              std::vector<platform::EventLogHandle>& events, std::uint32_t& error) override {
        batchSizes.push_back(count);
        if (kindOf(query) != Kind::Query) return fail(error, 6);  // ERROR_INVALID_HANDLE
        // Once failAfterEvents events are out, each call fails with 1726; a batch that reaches the
        // limit stops short, e.g. 5 events, limit 3 and batches of 2 give 2, then 1, then failure.
        if (failAfterEvents && m_delivered >= *failAfterEvents) return fail(error, 1726);
        // No more items is returned only by a call that starts at the end; the call that delivers
        // the last events succeeds.
        if (m_delivered >= m_events.size()) return fail(error, platform::kErrorNoMoreItems);
        for (std::uint32_t i = 0; i < count && m_delivered < m_events.size(); ++i) {
            if (failAfterEvents && m_delivered >= *failAfterEvents) break;
            // Reversed, with 3 events the indexes come out 2, 1, 0.
            const std::size_t index = reverse ? m_events.size() - 1 - m_delivered : m_delivered;
            events.push_back(open(Kind::Event, index));
            ++m_delivered;
        }
        return true;
    }
    bool renderXml(platform::EventLogHandle event, char16_t* buffer, std::uint32_t bufferBytes,
                   std::uint32_t& bytesUsed, std::uint32_t& error) override {
        if (kindOf(event) != Kind::Event) return fail(error, 6);
        const std::u16string& xml = m_events[m_open.at(event).index].xml;
        // Size in bytes with the terminator: 10 UTF-16 units need 22; it is set even when the
        // buffer is short, so the caller can retry with that size.
        bytesUsed = static_cast<std::uint32_t>(2 * (xml.size() + 1));
        if (bufferBytes < bytesUsed) return fail(error, platform::kErrorInsufficientBuffer);
        xml.copy(buffer, xml.size());
        buffer[xml.size()] = u'\0';
        return true;
    }
    platform::EventLogHandle openPublisher(const std::u16string& provider, std::uint32_t& error) override {
        const std::string name = u16ToUtf8(provider.c_str());
        // Counted before the lookup, so failed openings are counted too.
        ++publisherOpenings[name];
        if (m_publishers.count(name) == 0) {
            error = 2;  // ERROR_FILE_NOT_FOUND
            return nullptr;
        }
        return open(Kind::Publisher, 0);
    }
    bool formatMessage(platform::EventLogHandle publisher, platform::EventLogHandle event, char16_t* buffer,
                       std::uint32_t bufferChars, std::uint32_t& charsUsed, std::uint32_t& error) override {
        if (kindOf(publisher) != Kind::Publisher || kindOf(event) != Kind::Event) return fail(error, 6);
        const std::optional<std::string>& text = m_events[m_open.at(event).index].message;
        if (!text) return fail(error, platform::kErrorMessageNotFound);
        const std::u16string message = utf8ToU16String(text->c_str());
        // Counted in characters with the terminator, unlike renderXml's bytes.
        charsUsed = static_cast<std::uint32_t>(message.size() + 1);
        if (bufferChars < charsUsed) return fail(error, platform::kErrorInsufficientBuffer);
        message.copy(buffer, message.size());
        buffer[message.size()] = u'\0';
        return true;
    }
    // Closing an unknown or already closed handle changes nothing.
    void close(platform::EventLogHandle handle) override { m_open.erase(handle); }

private:
    enum class Kind { None, Query, Event, Publisher };
    struct Event {
        std::u16string xml;
        std::optional<std::string> message;
    };
    struct Handle {
        Kind kind;
        std::size_t index;
    };

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool fail(std::uint32_t& error, std::uint32_t code) {
        error = code;
        return false;
    }
    platform::EventLogHandle open(Kind kind, std::size_t index) {
        // Handles are successive numbers from 0x1001, never null and never reused, which lets
        // kindOf tell a closed one from a live one.
        const auto handle = reinterpret_cast<platform::EventLogHandle>(++m_lastHandle);
        m_open[handle] = {kind, index};
        return handle;
    }
    Kind kindOf(platform::EventLogHandle handle) const {
        const auto found = m_open.find(handle);
        return found == m_open.end() ? Kind::None : found->second.kind;
    }

    std::vector<Event> m_events;
    std::set<std::string> m_publishers;
    std::map<platform::EventLogHandle, Handle> m_open;
    std::uintptr_t m_lastHandle = 0x1000;
    std::size_t m_delivered = 0;
    platform::AppEventLog* m_previous = nullptr;
};
