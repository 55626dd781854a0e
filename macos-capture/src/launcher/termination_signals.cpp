/*
 * Turns SIGTERM and SIGINT into a SIGTERM for the process behind a pid descriptor. The handler and
 * the object share two atomics: the descriptor to signal, -1 for none, and the last signal
 * received. Whichever comes second, the signal or forward_to, does the forwarding.
 */
#include "launcher/termination_signals.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "launcher/pid_descriptor.hpp"

namespace loudnest::helper {

namespace {

// Shared with the handler, which may run on any thread: lock-free atomics only.
std::atomic<int> forward_descriptor{-1};
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previous_term {
}, previous_int{}, previous_pipe{};

void forward(int descriptor) {
    if (descriptor >= 0) signal_pid_descriptor(descriptor, SIGTERM);
}

void on_signal(int signal) {
    // The interrupted code may be about to read errno.
    const int saved_errno = errno;
    // Stored before the descriptor is read, the reverse of the order in forward_to, so a signal
    // arriving during that call is seen by at least one side.
    received_signal.store(signal);
    forward(forward_descriptor.load());
    errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    received_signal.store(0);
    forward_descriptor.store(-1);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previous_term);
    ::sigaction(SIGINT, &action, &previous_int);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_pipe);
}

TerminationSignals::~TerminationSignals() {
    // Cleared first, since the handler stays installed until the calls below.
    forward_descriptor.store(-1);
    ::sigaction(SIGTERM, &previous_term, nullptr);
    ::sigaction(SIGINT, &previous_int, nullptr);
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
}

void TerminationSignals::forward_to(int pid_descriptor) {
    forward_descriptor.store(pid_descriptor);
    if (received_signal.load() != 0) forward(pid_descriptor);
}

int TerminationSignals::received() const { return received_signal.load(); }

}  // namespace loudnest::helper
