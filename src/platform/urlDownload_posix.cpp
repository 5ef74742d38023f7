// libcurl behind platform/urlDownload.h. The transfer runs on the multi interface so that a
// cancellation wakes its wait at once (curl_multi_wakeup) in every phase of the transfer.

#include "platform/urlDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

// The flag is set before the lock is taken, so a transfer loop sees the cancel at its next check
// even when no wake is attached. The wake runs under the same mutex as detachWake, so once
// detachWake has returned it can no longer reach a multi handle that is being cleaned up.
void UrlDownloadCancel::cancel() {
    m_cancelled.store(true);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wake) m_wake();
}

void UrlDownloadCancel::attachWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = std::move(wake);
}

void UrlDownloadCancel::detachWake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake = nullptr;
}

namespace {

// The longest wait between two looks at the transfer when nothing happens.
constexpr int kPollMilliseconds = 1000;
// A whole download, however it trickles, ends after this.
constexpr long kTotalTimeoutSeconds = 600;

// The function-local static makes curl_global_init run once, on the first call, even when several
// threads call at once. A failure is remembered, and later calls return false without retrying.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Where the body goes: the new file, up to the size limit.
struct FileSink {
    int fd = -1;
    std::int64_t written = 0;
    std::int64_t maxBytes = 0;
    bool tooLarge = false;
    int writeError = 0;
};

// libcurl hands over size*count bytes and ends the transfer with a write error unless exactly that
// count is returned. Example: maxBytes 100, written 90, chunk 20 gives 110 > 100, so tooLarge is
// set. A chunk that brings the total to exactly 100 is accepted. The loop retries after EINTR and
// after short writes until every byte is in the file.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const size_t bytes = size * count;
    if (sink->written + static_cast<std::int64_t>(bytes) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;  // anything but bytes ends the transfer
    }
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(sink->fd, data + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            sink->writeError = errno;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    sink->written += static_cast<std::int64_t>(bytes);
    return bytes;
}

// An environment variable that names a file or folder, as OpenSSL reads it.
const char* environmentPath(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Only https is allowed, both for the first request and for each of at most 5 redirects, and the
// peer's certificate and host name are verified. FAILONERROR turns an HTTP error status into a
// failed transfer, so an error page is never saved. errorBuffer and sink are kept as pointers and
// must outlive the transfer.
void configure(CURL* easy, const std::string& url, FileSink& sink, char* errorBuffer, const UrlDownloadLimits& limits) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* file = environmentPath("SSL_CERT_FILE")) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    if (const char* folder = environmentPath("SSL_CERT_DIR")) curl_easy_setopt(easy, CURLOPT_CAPATH, folder);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    // This refuses a body whose announced length is too large; writeBody also enforces the limit
    // for bodies of unknown length.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    // Worker threads: no signals for time-outs, and a name lookup still running at the end is
    // left to finish on its own instead of being waited for.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
}

// The caller zeroes the buffer, so an empty first byte means libcurl wrote no detailed message,
// and the generic text for the code is used instead.
std::string curlErrorText(CURLcode code, const char* errorBuffer) {
    return errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
}

// Runs the transfer until it ends or is cancelled; CURLE_ABORTED_BY_CALLBACK for a cancel.
CURLcode runTransfer(CURL* easy, UrlDownloadCancel& cancel) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLM* raw = multi.get();
    // The wake is attached only once the handle is in the multi handle, and it is detached before
    // the multi handle's deleter runs.
    cancel.attachWake([raw] { curl_multi_wakeup(raw); });
    // The result starts as a cancel, so a cancel seen before the first perform returns
    // CURLE_ABORTED_BY_CALLBACK.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (!cancel.isCancelled()) {
        if (curl_multi_perform(raw, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        // No transfer is running, so the result comes from the DONE message. When no such message
        // is read, the result stays CURLE_RECV_ERROR.
        if (running == 0) {
            int left = 0;
            result = CURLE_RECV_ERROR;
            while (CURLMsg* message = curl_multi_info_read(raw, &left)) {
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            }
            break;
        }
        // The poll sleeps until there is socket activity, the time runs out, or cancel calls
        // curl_multi_wakeup.
        if (curl_multi_poll(raw, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    cancel.detachWake();
    // A cancel that arrives after the transfer has finished still overrides its result.
    if (cancel.isCancelled()) result = CURLE_ABORTED_BY_CALLBACK;
    // The easy handle leaves the multi handle here, so the caller can clean the easy handle up on
    // its own after the multi handle is gone.
    curl_multi_remove_handle(raw, easy);
    return result;
}

}  // namespace

// The file is created with O_EXCL and O_NOFOLLOW, so any existing entry, a symbolic link included,
// gives EEXIST and is never touched. Failures are chosen in a fixed order: cancel, then the size
// limit, then a disk write error, then the libcurl code. An error from close is reported only when
// everything else succeeded. On any failure the file this call created is unlinked.
int downloadUrlToNewFile(const std::string& url, const std::string& path, UrlDownloadCancel& cancel,
                         std::string& errorText, const UrlDownloadLimits& limits) {
    errorText.clear();
    if (cancel.isCancelled()) {
        errorText = "Download cancelled";
        return ECANCELED;
    }
    if (!curlReady()) {
        errorText = "The transfer library could not start";
        return EIO;
    }
    FileSink sink;
    sink.maxBytes = limits.maxBytes;
    sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sink.fd < 0) {
        const int error = errno;
        errorText = std::strerror(error);
        return error;
    }

    // The buffer is zeroed so that curlErrorText can tell whether libcurl wrote a message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURLcode code = CURLE_OUT_OF_MEMORY;
    // The easy handle is cleaned up at the end of this block, after runTransfer has removed it
    // from its multi handle.
    if (std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()}) {
        configure(easy.get(), url, sink, errorBuffer, limits);
        code = runTransfer(easy.get(), cancel);
    }
    int result = 0;
    if (cancel.isCancelled()) {
        errorText = "Download cancelled";
        result = ECANCELED;
    } else if (sink.tooLarge) {
        // writeBody's refusal makes libcurl report a write error, so the size text is chosen here
        // and the result is EFBIG.
        errorText = curl_easy_strerror(CURLE_FILESIZE_EXCEEDED);
        result = EFBIG;
    } else if (sink.writeError != 0) {
        errorText = std::strerror(sink.writeError);
        result = sink.writeError;
    } else if (code != CURLE_OK) {
        errorText = curlErrorText(code, errorBuffer);
        result = code == CURLE_FILESIZE_EXCEEDED ? EFBIG : EIO;
    }
    if (::close(sink.fd) != 0 && result == 0) {
        result = errno;
        errorText = std::strerror(result);
    }
    if (result != 0) ::unlink(path.c_str());
    return result;
}

}  // namespace platform
