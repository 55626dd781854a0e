#pragma once

// Pid descriptors: a handle on one process that never names another, even after the process is
// reaped and its number reused. Called through syscall: Debian 12's <sys/pidfd.h> lacks C++
// linkage, and the raw call is also what a signal handler may make.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace loudnest::helper {

// A descriptor for `pid`, or -1 with errno set.
inline int open_pid_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Async-signal-safe. 0, or -1 with errno set (ESRCH once the process has ended).
inline int signal_pid_descriptor(int descriptor, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

}  // namespace loudnest::helper
