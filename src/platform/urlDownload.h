#pragma once
// Downloading one web address into a new file, cancellable from another thread. Only https is
// spoken, with the certificate and the host name checked against the system's certificate
// authorities (or the bundle that SSL_CERT_FILE names, as OpenSSL programs do).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

// Cancels one download. cancel() may be called from any thread at any moment: a running
// transfer stops at once, in whatever phase it is (name lookup, connect, handshake, transfer);
// a download started afterwards does not start.
class UrlDownloadCancel {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

    // For the download: the call that interrupts its wait, registered while it runs.
    void attachWake(std::function<void()> wake);
    void detachWake();

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::function<void()> m_wake;
};

struct UrlDownloadLimits {
    std::int64_t maxBytes = 16 * 1024 * 1024;
    long connectTimeoutSeconds = 30;
    // A transfer slower than this many bytes per second for lowSpeedSeconds fails.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 60;
};

// Downloads the https address into a new file at path, created with mode 0600 (never over an
// existing file, never through a link). Redirections are followed, to https only; an HTTP error
// status, a body over the size limit and a cancellation are failures. 0 on success; on failure
// an errno value (ECANCELED when cancelled, EEXIST when something is at path, EIO for a failed
// transfer), errorText holds the transfer library's own text, and a file it made is removed.
int downloadUrlToNewFile(const std::string& url, const std::string& path, UrlDownloadCancel& cancel,
                         std::string& errorText, const UrlDownloadLimits& limits = {});

}  // namespace platform
