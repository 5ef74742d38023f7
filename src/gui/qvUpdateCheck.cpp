/*
 * Runs the daily changelog check: isUpdateCheckDue and touchUpdateStamp use a stamp file's
 * modification time to space checks 24 hours apart, and qvRunChangelogCheck downloads an archive,
 * reads one named entry as a number and removes the archive. MyThread runs that check off the GUI
 * thread and queues an EVT_CHANGELOG_RESULT to its popup, unless cancelled. Its cancel and its
 * final post share m_postLock, and joinable threads given to qvAbandonDownloadThread wait in a
 * process-wide list until qvJoinAbandonedDownloadThreads joins and deletes them.
 */
#include "gui/qvUpdateCheck.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "core/utf8Validity.h"
#include "gui/qvPopup.h"
#include "platform/filesystem.h"
#include "platform/inputFile.h"
#include "platform/stampFile.h"

wxDEFINE_EVENT(EVT_CHANGELOG_RESULT, wxCommandEvent);

namespace {

// 24 hours; for example a stamp last modified at second 1000 makes the next check due at second
// 87400.
constexpr std::int64_t kCheckIntervalSeconds = 24 * 60 * 60;
// A changelog is a few kilobytes; an entry that inflates beyond this is refused, not read.
constexpr std::size_t kMaxEntryBytes = 16 * 1024 * 1024;

// Space and \t, \n, \v, \f, \r, as isspace gives in the C locale, but without depending on the
// locale.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whole entry the stream stands on, at most kMaxEntryBytes; false when it cannot be read
// whole (a damaged entry fails its check sum at the end).
bool readWholeEntry(wxZipInputStream& zip, std::string& text, const std::function<bool()>& shouldContinue) {
    char buffer[64 * 1024];
    while (shouldContinue()) {
        zip.Read(buffer, sizeof buffer);
        // LastRead can be fewer bytes than the buffer, for example at the entry's end.
        text.append(buffer, zip.LastRead());
        // Checked after each append, so a refused entry holds at most one buffer beyond the limit.
        if (text.size() > kMaxEntryBytes) return false;
        // EOF is tested after appending, so the last short read is kept.
        if (zip.GetLastError() == wxSTREAM_EOF) return true;
        // Any other error, or an empty read without EOF, ends with failure instead of looping
        // again.
        if (zip.GetLastError() != wxSTREAM_NO_ERROR || zip.LastRead() == 0) return false;
    }
    // Stopped by shouldContinue, which counts as not read.
    return false;
}

// Joinable threads given up by their popups wait here to be joined; the function-local list is
// guarded by abandonedMutex.
std::mutex abandonedMutex;
std::vector<MyThread*>& abandonedThreads() {
    static std::vector<MyThread*> threads;
    return threads;
}

}  // namespace

bool isUpdateCheckDue(const wxString& folder) {
    platform::FileInfo info;
    const std::string stamp = (folder + kUpdateStampName).utf8_string();
    // A stamp that cannot be read, a missing one included, makes the check due.
    if (platform::fileSystem().info(stamp, false, info) != 0) return true;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Due once a full interval has passed; a modification time in the future delays it.
    return now >= info.modifiedSeconds + kCheckIntervalSeconds;
}

void touchUpdateStamp(const wxString& folder) {
    // A stamp that cannot be written only makes the next check come sooner.
    (void)platform::touchStampFile((folder + kUpdateStampName).utf8_string());
}

// Reads a leading decimal number: optional blanks, an optional '+', then digits up to the first
// non-digit. "  +42 fixes" gives 42; "-5", "abc" and "" give 0, as does any value above INT32_MAX
// such as "2147483648".
int qvChangelogNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at < text.size() && text[at] == '+') ++at;
    std::int64_t value = 0;
    bool digit = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Checked per digit, so the 64-bit value stays below about ten times INT32_MAX and cannot
        // overflow.
        if (value > INT32_MAX) return 0;
        digit = true;
    }
    return digit ? static_cast<int>(value) : 0;
}

int qvReadChangelogNumber(const std::string& archivePath, const wxString& entryName,
                          const std::function<bool()>& shouldContinue) {
    // A damaged archive is no changelog: the library's complaints stay unseen.
    wxLogNull quiet;
    std::FILE* file = nullptr;
    // Every failure below returns 0, so a caller cannot tell a missing or damaged changelog from
    // one that reads 0.
    if (platform::openStdioInput(archivePath, file) != 0) return 0;
    wxFFileInputStream stream(file);
    if (!stream.IsOk()) return 0;
    // Entry names are decoded as UTF-8 so they compare with entryName.
    wxZipInputStream zip(stream, wxConvUTF8);
    while (shouldContinue()) {
        std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
        if (!entry) return 0;
        // Names are compared with '/' separators; directories and other entries are passed over,
        // and only the first match is read.
        if (entry->IsDir() || entry->GetName(wxPATH_UNIX) != entryName) continue;
        std::string text;
        if (!zip.OpenEntry(*entry) || !readWholeEntry(zip, text, shouldContinue)) return 0;
        // Text that is not valid UTF-8 gives 0 without being parsed.
        return isValidUtf8(text) ? qvChangelogNumber(text) : 0;
    }
    return 0;
}

qvChangelogOutcome qvRunChangelogCheck(const qvChangelogRequest& request, platform::UrlDownloadCancel& cancel,
                                       const std::function<bool()>& shouldContinue) {
    platform::FileSystem& files = platform::fileSystem();
    // Plain concatenation, so folder must end with its separator; the stamp path is built the same
    // way.
    const std::string archive = request.folder + request.archiveName;
    // An earlier copy (a leftover of a killed run); unlink never removes a folder.
    (void)files.removeFile(archive);

    qvChangelogOutcome outcome;
    bool downloaded = false;
    if (shouldContinue()) {
        std::string reason;
        // The cancel object lets a cancel request interrupt the transfer itself.
        downloaded = platform::downloadUrlToNewFile(request.url, archive, cancel, reason) == 0;
        if (!downloaded) outcome.failure = "Unable to download " + request.url + " :\n" + reason;
    }
    int number = 0;
    if (downloaded && shouldContinue()) number = qvReadChangelogNumber(archive, request.entryName, shouldContinue);

    // Checked last, so a cancel during any step, even after a finished or failed download, makes
    // the outcome Cancelled.
    if (!shouldContinue()) {
        outcome.kind = qvChangelogOutcome::Kind::Cancelled;
    } else if (downloaded) {
        // Succeeded even when the number is 0 because the entry was missing or unreadable.
        outcome.kind = qvChangelogOutcome::Kind::Succeeded;
        outcome.number = number;
    }
    // Removed only after a download that reported success.
    if (downloaded) (void)files.removeFile(archive);
    return outcome;
}

// ---- the download thread ----

MyThread::MyThread(qvPopup* owner, const wxString& entryName, const wxString& url, const wxString& folder,
                   const wxString& archiveName)
    : wxThread(wxTHREAD_JOINABLE),
      m_owner(owner),
      m_url(url),
      m_entryName(entryName),
      m_folder(folder),
      m_archiveName(archiveName) {}

MyThread::~MyThread() = default;

void MyThread::cancel() {
    // Takes the same lock as Entry's final check and post, so once cancel returns, Entry has
    // either queued its event already or will queue none.
    std::lock_guard<std::mutex> lock(m_postLock);
    m_cancelled.cancel();
}

// TestDestroy turns true once the thread is asked to stop through the toolkit; m_cancelled covers
// cancel.
bool MyThread::shouldContinue() { return !TestDestroy() && m_owner != nullptr && !m_cancelled.isCancelled(); }

wxThread::ExitCode MyThread::Entry() {
    const qvChangelogRequest request{m_url.utf8_string(), m_entryName, m_folder.utf8_string(),
                                     m_archiveName.utf8_string()};
    const qvChangelogOutcome outcome = qvRunChangelogCheck(request, m_cancelled, [this] { return shouldContinue(); });
    // Held until the event is queued; see cancel.
    std::lock_guard<std::mutex> lock(m_postLock);
    if (outcome.kind == qvChangelogOutcome::Kind::Cancelled || !shouldContinue()) return 0;
    // Made on the heap because wxQueueEvent takes ownership of the event.
    auto* event = new wxCommandEvent(EVT_CHANGELOG_RESULT, 0);
    if (outcome.kind == qvChangelogOutcome::Kind::Succeeded) {
        event->SetInt(outcome.number);
    } else {
        // A failure leaves the integer at 0, so only the string tells it from a success that read
        // 0.
        event->SetString(wxString::FromUTF8(outcome.failure));
    }
    wxQueueEvent(m_owner, event);
    return 0;
}

// Keeps the thread so it is joined and deleted later, without the caller waiting for it now.
void qvAbandonDownloadThread(MyThread* thread) {
    std::lock_guard<std::mutex> lock(abandonedMutex);
    abandonedThreads().push_back(thread);
}

int qvJoinAbandonedDownloadThreads() {
    std::vector<MyThread*> threads;
    {
        std::lock_guard<std::mutex> lock(abandonedMutex);
        // Swapped out under the lock and waited on without it, so threads abandoned during these
        // waits stay for the next call.
        threads.swap(abandonedThreads());
    }
    for (MyThread* thread : threads) {
        // Wait blocks until the thread's Entry returns; a joinable thread is deleted only after
        // that.
        thread->Wait();
        delete thread;
    }
    // The number of threads this call joined.
    return static_cast<int>(threads.size());
}
