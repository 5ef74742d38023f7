#pragma once
// The system's Application event log, read the way the Windows Event Log API reads it: a query
// gives events in batches, an event renders as XML, a provider's publisher formats its message.
// Handles are opaque; every one obtained is given back through close(). Calls that fail give a
// Windows system error code. Linux has no such log: its query fails with kErrorNotSupported.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using EventLogHandle = const void*;  // nullptr: none

inline constexpr std::uint32_t kErrorNotSupported = 50;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNoMoreItems = 259;
inline constexpr std::uint32_t kErrorMessageNotFound = 15027;

class AppEventLog {
public:
    virtual ~AppEventLog() = default;
    // Events of the channel matching the XPath query, newest first when reverse; nullptr and
    // error on failure.
    virtual EventLogHandle query(const std::u16string& channel, const std::u16string& xpath, bool reverse,
                                 std::uint32_t& error) = 0;
    // Up to count events of the query into events; false when none came (no more items,
    // time-out or failure), with error.
    virtual bool next(EventLogHandle query, std::uint32_t count, std::uint32_t timeoutMs,
                      std::vector<EventLogHandle>& events, std::uint32_t& error) = 0;
    // The event's XML into buffer (bufferBytes bytes; nullptr with 0 asks the size): bytesUsed
    // is the size needed, NUL included. False with kErrorInsufficientBuffer when too small.
    virtual bool renderXml(EventLogHandle event, char16_t* buffer, std::uint32_t bufferBytes, std::uint32_t& bytesUsed,
                           std::uint32_t& error) = 0;
    // The publisher metadata of a provider on this computer, default locale; nullptr on failure.
    virtual EventLogHandle openPublisher(const std::u16string& provider, std::uint32_t& error) = 0;
    // The event's message into buffer (bufferChars characters), as renderXml but counted in
    // characters.
    virtual bool formatMessage(EventLogHandle publisher, EventLogHandle event, char16_t* buffer,
                               std::uint32_t bufferChars, std::uint32_t& charsUsed, std::uint32_t& error) = 0;
    virtual void close(EventLogHandle handle) = 0;
};

// The event log in use: the system's unless a test installed another.
AppEventLog& appEventLog();
// Installs an event log (nullptr: the system's again); returns the previous one.
AppEventLog* setAppEventLog(AppEventLog* log);

}  // namespace platform
