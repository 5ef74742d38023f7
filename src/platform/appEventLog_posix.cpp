/*
 * Backs the event log interface on this system with a stub whose every method fails with
 * kErrorNotSupported, setting any size it reports to zero; close does nothing, since no handle is
 * ever given out. appEventLog returns a log a test installed, else that stub.
 */
#include "platform/appEventLog.h"

namespace platform {

namespace {

// No Application event log on this system: every call fails as "not supported".
class UnsupportedEventLog : public AppEventLog {
public:
    EventLogHandle query(const std::u16string&, const std::u16string&, bool, std::uint32_t& error) override {
        error = kErrorNotSupported;
        return nullptr;
    }
    bool next(EventLogHandle, std::uint32_t, std::uint32_t, std::vector<EventLogHandle>&,
              std::uint32_t& error) override {
        error = kErrorNotSupported;
        return false;
    }
    bool renderXml(EventLogHandle, char16_t*, std::uint32_t, std::uint32_t& bytesUsed, std::uint32_t& error) override {
        bytesUsed = 0;
        error = kErrorNotSupported;
        return false;
    }
    EventLogHandle openPublisher(const std::u16string&, std::uint32_t& error) override {
        error = kErrorNotSupported;
        return nullptr;
    }
    bool formatMessage(EventLogHandle, EventLogHandle, char16_t*, std::uint32_t, std::uint32_t& charsUsed,
                       std::uint32_t& error) override {
        charsUsed = 0;
        error = kErrorNotSupported;
        return false;
    }
    void close(EventLogHandle) override {}
};

UnsupportedEventLog systemLog;
// Only the pointer is stored and nothing here frees it, so an installed log must outlive its use;
// nullptr falls back to systemLog.
AppEventLog* installed = nullptr;

}  // namespace

AppEventLog& appEventLog() { return installed ? *installed : systemLog; }

AppEventLog* setAppEventLog(AppEventLog* log) {
    AppEventLog* previous = installed;
    installed = log;
    return previous;
}

}  // namespace platform
