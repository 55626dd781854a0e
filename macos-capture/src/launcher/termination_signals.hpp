#pragma once

namespace loudnest::helper {

// While it lives, SIGTERM and SIGINT end the launcher's sender instead of the launcher, which then
// ends as it does after any end of its sender: no sender is left holding the port with nothing
// to feed it. SIGPIPE is ignored, so writing into the pipe of a sender that is gone fails instead
// of ending the process. One at a time; the handlers it replaces come back when it goes.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on a signal is passed on as SIGTERM through the sender's pid descriptor, one that
    // came before at once; -1 stops passing on (before the descriptor is closed).
    void forward_to(int pid_descriptor);
    // The last of the signals that came, or 0.
    int received() const;
};

}  // namespace loudnest::helper
