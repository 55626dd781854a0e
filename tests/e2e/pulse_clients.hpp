#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// What the tests do through a sound server's PulseAudio protocol, whichever server speaks
// it. `dir` is the server's own directory, where the tools keep their logs.

// Points this process, and every client it starts from now on, at the server whose runtime
// directory is `dir`/run, with `dir`/home as home and `dir`/client.conf as client settings,
// and at no other server.
void point_clients_at(const std::filesystem::path& dir);
// Runs pactl with these arguments; its exit status (nothing when it took too long).
std::optional<int> run_pactl(const std::filesystem::path& dir, const std::vector<std::string>& args);
// What pactl printed for those arguments, trimmed.
std::string pactl_text(const std::filesystem::path& dir, const std::vector<std::string>& args);
// The command that plays a sine at half scale, sampled at `rate`, into `sink` for about 30 s.
std::vector<std::string> tone_player(const std::filesystem::path& dir, unsigned rate, unsigned frequency,
                                     const std::string& sink);
// Ends whatever the test started against the server whose runtime directory is `dir`/run,
// then removes `dir`: such a client writes there while it goes. Failures fail the test.
void release_server_directory(const std::filesystem::path& dir);

}  // namespace loudnest::e2e
