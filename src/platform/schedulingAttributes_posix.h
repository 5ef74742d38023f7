#pragma once
// The calling thread's scheduling attributes as the system call sched_setattr takes them (the C
// library of this system has no wrapper, and the kernel's own header clashes with <sched.h>).

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;  // for the normal classes: the length of a turn, 0 for the default
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

// sched_setattr's flag that leaves the thread's scheduling class as it is.
inline constexpr std::uint64_t kKeepSchedulingClass = 0x08;

// 0, or -1 with errno set (ENOSYS where the system has no such call).
inline int schedulingAttributesOfCaller(SchedulingAttributes& attributes) {
#if defined(SYS_sched_getattr)
    return static_cast<int>(::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0));
#else
    (void)attributes;
    errno = ENOSYS;
    return -1;
#endif
}

inline int setSchedulingAttributesOfCaller(const SchedulingAttributes& attributes) {
#if defined(SYS_sched_setattr)
    return static_cast<int>(::syscall(SYS_sched_setattr, 0, &attributes, 0));
#else
    (void)attributes;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace platform
