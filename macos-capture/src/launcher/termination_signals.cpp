#include "launcher/termination_signals.hpp"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "launcher/pid_descriptor.hpp"

namespace loudnest::helper {

namespace {

// Shared with the handler, which may run on any thread: lock-free atomics only.
std::atomic<int> forwardDescriptor{-1};
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previousTerm {}, previousInt {}, previousPipe {};

void forward(int descriptor) {
    if (descriptor >= 0) signalPidDescriptor(descriptor, SIGTERM);
}

void onSignal(int signal) {
    const int savedErrno = errno;
    receivedSignal.store(signal);
    forward(forwardDescriptor.load());
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    receivedSignal.store(0);
    forwardDescriptor.store(-1);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
}

TerminationSignals::~TerminationSignals() {
    forwardDescriptor.store(-1);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
}

void TerminationSignals::forwardTo(int pidDescriptor) {
    forwardDescriptor.store(pidDescriptor);
    if (receivedSignal.load() != 0) forward(pidDescriptor);
}

int TerminationSignals::received() const { return receivedSignal.load(); }

}  // namespace loudnest::helper
