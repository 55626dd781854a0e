#pragma once

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace loudnest::helper {

// One client connection to the sound server: a threaded main loop and a context on it.
// Every use of the context, and of streams and operations made from it, happens while
// holding Lock; callbacks run on the loop's thread with the lock already held.
// After the server goes away, connect() makes a fresh context on the same loop.
class PulseConnection {
public:
    // The thread that runs the loop exists from here on.
    explicit PulseConnection(std::string client_name);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Ready at once when the context already is; otherwise a new context that must answer
    // within `timeout`. Call without the lock.
    Result<void> connect(std::chrono::milliseconds timeout);

    // With the lock held, from here down.
    pa_context* context() const { return context_; }
    bool is_ready() const;
    // The context's last error as text.
    std::string last_error_text() const;
    // Waits for an operation to finish (or be cancelled by a lost server), then releases it.
    // Its callback must call signal().
    void await(pa_operation* operation);
    // Waits until `done` holds or the deadline passes; true when it holds.
    bool wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // Wakes whoever waits in await or waitUntil; from callbacks.
    void signal();
    // Called on the loop's thread when a context that was ready fails or ends (not when it is
    // replaced, nor when a connection attempt fails).
    void set_on_lost(std::function<void()> on_lost) { on_lost_ = std::move(on_lost); }

private:
    static void context_state_changed(pa_context* context, void* self);
    void drop_context();

    const std::string client_name_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    bool context_was_ready_ = false;
    std::function<void()> on_lost_;
};

// An error with the given text.
Error pulse_error(const std::string& description);

}  // namespace loudnest::helper
