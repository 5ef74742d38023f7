#pragma once
// Paces the rewriting of a results file that changes after every item of a job. Each rewrite
// goes through a temporary file, so the file is a complete document at every moment; but a
// rewrite costs the whole document, so doing one per item makes a long job quadratic. Here a
// rewrite happens at most once per interval (250 ms), and never more often than four times
// the last rewrite took, so rewriting stays a bounded share of the job whatever its size.
//
//     ThrottledRewrite rewrite([&] { writeResults(); });
//     for (...) { doItem(); rewrite.changed(); }   // poll() from progress callbacks
//     rewrite.flush();                              // after the last item, before an error ends
//
// A job whose items can each take long (a trim) lets a thread of the rewrite's own write what is
// due meanwhile (keepPace), and changes the document only through change().
#include <cstdint>
#include <functional>

#include "platform/helperThread.h"

class ThrottledRewrite {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, never going back
    static constexpr int64_t kInterval = 250;

    explicit ThrottledRewrite(std::function<void()> write, Clock clock = steadyMilliseconds);
    // Stops the pacing thread; a change still pending is not written (flush() first).
    ~ThrottledRewrite() = default;
    ThrottledRewrite(const ThrottledRewrite&) = delete;
    ThrottledRewrite& operator=(const ThrottledRewrite&) = delete;

    // From now on a pending change is also rewritten on a thread of its own once it is due, so
    // that it reaches the file within the pace while the caller's thread is busy elsewhere. The
    // write then runs on either thread, never on both at once, and the caller changes what it
    // reads only inside change(). Where no thread can be had, changes wait for the caller's calls.
    void keepPace();
    // Runs edit, then marks the document changed, as one step for the pacing thread.
    template <class Edit>
    void change(Edit&& edit) {
        std::unique_lock<std::mutex> lock(m_pacer.mutex);
        edit();
        markChanged();
    }
    // The document changed: rewritten now when due, else at a later call (or by the pacing thread).
    void changed();
    // Rewrites a pending change when it is due.
    void poll();
    // Rewrites a pending change now.
    void flush();
    bool pending();

    static int64_t steadyMilliseconds();

private:
    // The calls' steps; m_pacer.mutex held.
    void markChanged();
    void pollLocked();
    void rewrite(int64_t now);
    // The pacing thread's loop.
    void pace();

    std::function<void()> m_write;
    Clock m_clock;
    int64_t m_due = 0;
    bool m_started = false;
    bool m_pending = false;
    platform::HelperThread m_pacer;  // last: its thread ends before the rest goes
};
