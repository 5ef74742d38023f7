#pragma once
// The popup's daily update check: a worker thread downloads the product's changelog archive
// into the update folder, reads the number at the start of one entry and hands it to the popup
// through a queued EVT_CHANGELOG_RESULT event. The popup's side (checkForUpdates,
// onChangelogResult, DownloadThreadClose) lives with the popup.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "platform/urlDownload.h"

class qvPopup;

// The download thread's result: window identifier 0, the number as the integer (0 when none),
// on failure the text "Unable to download <address> :\n<reason>".
wxDECLARE_EVENT(EVT_CHANGELOG_RESULT, wxCommandEvent);

inline constexpr const char* kUpdateStampName = "qvUpdateCheck.stamp";

// True when the stamp in folder (a path ending with "/") is missing or unreadable, or was modified
// at least 24 hours before the current second.
bool isUpdateCheckDue(const wxString& folder);
// Creates or empties the stamp and sets its times to now; failures are ignored.
void touchUpdateStamp(const wxString& folder);

// The number at the start of a changelog text: optional white space, an optional "+", decimal
// digits. 0 when there is none or it is not in 1 .. 2,147,483,647 (a "-" sign, 32 bits exceeded).
int qvChangelogNumber(std::string_view text);

// The number at the start of the entry named entryName (exact, case-sensitive; folder entries
// skipped) of the zip archive at archivePath. 0 when the file is missing, no zip archive, lacks
// the entry, or the entry cannot be read whole (damaged, over 16 MB, not strict UTF-8). Stops
// early, with 0, as soon as shouldContinue is false.
int qvReadChangelogNumber(const std::string& archivePath, const wxString& entryName,
                          const std::function<bool()>& shouldContinue);

// What one check asks for.
struct qvChangelogRequest {
    std::string url;
    wxString entryName;
    std::string folder;       // the update folder, ending with "/"
    std::string archiveName;  // the archive's file name in that folder
};

struct qvChangelogOutcome {
    enum class Kind { Succeeded, Failed, Cancelled };
    Kind kind = Kind::Failed;
    int number = 0;
    std::string failure;
};

// The download thread's work, callable on any thread: removes an earlier copy of the archive,
// downloads it, reads the entry's number and removes the archive again. Cancelled when
// shouldContinue turns false (cancel stops the transfer itself).
qvChangelogOutcome qvRunChangelogCheck(const qvChangelogRequest& request, platform::UrlDownloadCancel& cancel,
                                       const std::function<bool()>& shouldContinue);

// The download thread of one check; joinable, deleted by the popup.
class MyThread : public wxThread {
public:
    MyThread(qvPopup* owner, const wxString& entryName, const wxString& url, const wxString& folder,
             const wxString& archiveName);
    ~MyThread() override;

    // Sets m_cancelled and stops a running transfer. Once it returns, the thread queues nothing.
    void cancel();
    bool shouldContinue();
    bool wasStarted() const { return m_started; }
    void markStarted() { m_started = true; }

    // The cancel flag, with the means to wake a transfer that waits on the network.
    platform::UrlDownloadCancel m_cancelled;
    qvPopup* m_owner;
    wxString m_url;
    wxString m_entryName;
    wxString m_folder;
    wxString m_archiveName;

protected:
    ExitCode Entry() override;

private:
    // Held while the result is queued and while the thread is cancelled, so that a cancel never
    // meets a result half on its way to the popup.
    std::mutex m_postLock;
    bool m_started = false;
};

// A thread still running when its popup closed: kept here and joined by
// qvJoinAbandonedDownloadThreads (which tells how many it joined) before the GUI library is
// cleaned up.
void qvAbandonDownloadThread(MyThread* thread);
int qvJoinAbandonedDownloadThreads();
