#pragma once

#include "impairment.hpp"
#include "pulse_daemon.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace loudnest::e2e {

// Inward: from the test's namespace into the private one (towards a sender there).
enum class Direction { inward, outward, both };

// The test's handle on a running loudnest_impaired_link (impaired_link_main.cpp): two TUN
// devices, one here and one in the namespace `netns`, that forward packets impaired per
// direction. Settings change while it runs. The program is killed when the handle goes,
// and by the kernel when the thread that made the handle ends; its devices go with it.
class ImpairedLink {
public:
    struct Ends {
        std::string netns;  // the far end's namespace
        std::string near_device;  // in the test's namespace
        std::string far_device;  // in `netns`
        std::string near_address;
        std::string far_address;
    };

    // Starts the link and waits until both devices are up; throws with the program's log
    // when it could not. `seed` fixes the random draws (loss, jitter) for a repeatable run.
    ImpairedLink(const Ends& ends, const Impairment& inward, const Impairment& outward,
                 const std::filesystem::path& dir, std::optional<std::uint64_t> seed = std::nullopt);
    ~ImpairedLink() = default;
    ImpairedLink(const ImpairedLink&) = delete;
    ImpairedLink& operator=(const ImpairedLink&) = delete;

    // New settings for one or both directions, from now on.
    void set(Direction direction, const Impairment& settings);
    const Impairment& settings(Direction direction) const;  // inward or outward
    // Holds every packet for `length` from now, then lets them all go.
    void stall(Direction direction, std::chrono::milliseconds length);
    // Drops every packet until restore(), keeping the other settings.
    void cut(Direction direction);
    void restore(Direction direction);
    // What the direction did so far (inward or outward).
    LinkCounts counts(Direction direction) const;

    pid_t pid() const { return program_->pid(); }

private:
    // Sends one command on the control socket; its answer, or throws.
    std::string command(const std::string& text) const;
    void set_cut(Direction direction, bool cut);

    std::filesystem::path control_;
    std::filesystem::path log_;
    Impairment inward_;
    Impairment outward_;
    std::optional<Child> program_;
};

}  // namespace loudnest::e2e
