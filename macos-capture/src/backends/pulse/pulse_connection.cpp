/*
 * Runs one client context on a threaded main loop and turns the library's callbacks into blocking
 * waits. connect() replaces a context that isn't ready and waits for the new one to settle. await
 * and wait_until sleep on the loop, which frees its lock meanwhile, and signal() wakes them to
 * look again at what they wait for. context_state_changed runs on the loop's thread; it wakes the
 * waiters and reports a context that ends after having been ready.
 */
#include "backends/pulse/pulse_connection.hpp"

#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <stdexcept>

#include "common/capture_state.hpp"

namespace loudnest::helper {

namespace {

// Wakes the waiter at the deadline, so a wait never outlives it.
void deadline_reached(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

Error pulse_error(const std::string& description) { return Error(description); }

PulseConnection::PulseConnection(std::string client_name)
    : client_name_(std::move(client_name)), loop_(pa_threaded_mainloop_new()) {
    if (loop_ == nullptr) throw std::runtime_error("failed to create the sound-server main loop");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        // The destructor doesn't run when the constructor throws, so the loop is freed by hand.
        pa_threaded_mainloop_free(loop_);
        throw std::runtime_error("failed to start the sound-server main loop thread");
    }
}

PulseConnection::~PulseConnection() {
    {
        // The inner block gives the lock back before the loop is stopped: stopping joins the
        // loop's thread, which may need the lock to finish, and would otherwise deadlock.
        Lock lock(*this);
        drop_context();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

Result<void> PulseConnection::connect(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Lock lock(*this);
    if (is_ready()) return {};
    drop_context();
    // A new context has not been ready yet, so a failed attempt goes back to the caller as an
    // error and not to on_lost_.
    context_was_ready_ = false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name_.c_str());
    if (context_ == nullptr) return pulse_error("failed to create a sound-server context");
    pa_context_set_state_callback(context_, &PulseConnection::context_state_changed, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The text is read from the context, so it has to be taken before drop_context.
        auto error = Error(std::string(NO_SOUND_SERVER), last_error_text());
        drop_context();
        return error;
    }
    // settled is true when the server answered or refused, and false when time ran out; the error
    // text below depends on it.
    const bool settled =
        wait_until([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || is_ready(); }, deadline);
    if (is_ready()) return {};
    auto error = Error(std::string(NO_SOUND_SERVER),
                       settled ? last_error_text() : "nothing within " + std::to_string(timeout.count()) + " ms");
    drop_context();
    return error;
}

bool PulseConnection::is_ready() const {
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::last_error_text() const {
    return context_ == nullptr ? "no connection" : pa_strerror(pa_context_errno(context_));
}

// All waits share one signal, so waking up doesn't mean this operation is done; its state is
// checked each time.
void PulseConnection::await(pa_operation* operation) {
    if (operation == nullptr) return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(operation);
}

bool PulseConnection::wait_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(left.count()));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event* timer = api->time_new(api, &when, &deadline_reached, loop_);
    while (!done() && std::chrono::steady_clock::now() < deadline) pa_threaded_mainloop_wait(loop_);
    api->time_free(timer);
    return done();
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

void PulseConnection::context_state_changed(pa_context* context, void* opaque) {
    auto* self = static_cast<PulseConnection*>(opaque);
    // A callback from a context that is no longer the current one is ignored.
    if (context != self->context_) return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) self->context_was_ready_ = true;
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->context_was_ready_ && self->on_lost_) {
        // Cleared before the call, so one lost context is reported once.
        self->context_was_ready_ = false;
        self->on_lost_();
    }
    self->signal();
}

void PulseConnection::drop_context() {
    if (context_ == nullptr) return;
    // Callbacks come off first: disconnecting changes the state, which would otherwise look like a
    // lost server.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

}  // namespace loudnest::helper
