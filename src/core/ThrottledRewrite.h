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
#include <cstdint>
#include <functional>

class ThrottledRewrite {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, never going back
    static constexpr int64_t kInterval = 250;

    explicit ThrottledRewrite(std::function<void()> write, Clock clock = steadyMilliseconds);

    // The document changed: rewritten now when due, else at a later call.
    void changed();
    // Rewrites a pending change when it is due.
    void poll();
    // Rewrites a pending change now.
    void flush();
    bool pending() const { return m_pending; }

    static int64_t steadyMilliseconds();

private:
    void rewrite(int64_t now);

    std::function<void()> m_write;
    Clock m_clock;
    int64_t m_due = 0;
    bool m_started = false;
    bool m_pending = false;
};
