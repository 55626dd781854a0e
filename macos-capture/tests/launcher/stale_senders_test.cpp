/*
 * Starts real processes that differ from a sender in one respect each, then checks which of them
 * find_senders lists and terminate_existing ends. A match needs the same program file, the exact
 * value after --port and the same user. All programs are copies of one that waits for a signal, so
 * one that has ended was ended by a signal.
 */
#include "launcher/stale_senders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "spawned_process.h"
#include "temporary_directory.h"

namespace loudnest::helper {
namespace {

namespace fs = std::filesystem;
using testing::SpawnedProcess;

// Senders and look-alikes: only the first two are this user's sender on port 4810.
TEST(StaleSenders, EndsThisUsersSendersOfExactlyThatPortAndNothingElse) {
    // Declared before the processes, so they are killed before their programs' directory goes
    // away.
    testing::TemporaryDirectory dir;
    // Another user must be able to run the programs inside.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path sender = dir.path() / "loudnest-sender";
    const fs::path other = dir.path() / "other-program";
    fs::copy_file(FAKE_SENDER_PATH, sender);
    fs::copy_file(FAKE_SENDER_PATH, other);
    fs::create_symlink(sender, dir.path() / "link-to-sender");

    SpawnedProcess target({sender, "--port", "4810"});
    // Its first argument is the link's path, not the sender's, so comparing argument text with the
    // sender path would miss it.
    SpawnedProcess through_link({dir.path() / "link-to-sender", "--input", "stdin", "--port", "4810"});
    SpawnedProcess longer_port({sender, "--port", "48100"});
    SpawnedProcess shorter_port({sender, "--port", "481"});
    // The number is there, but as the value of another option.
    SpawnedProcess port_as_other_value({sender, "--status-file", "4810"});
    SpawnedProcess other_program({other, "--port", "4810"});
    std::optional<SpawnedProcess> other_user;
    // Only root can start a process as another user; otherwise this case stays empty and is left
    // out.
    if (::getuid() == 0) other_user.emplace(std::vector<std::string>{sender, "--port", "4810"}, 65534);

    EXPECT_THAT(find_senders(sender, "4810"), ::testing::UnorderedElementsAre(target.pid(), through_link.pid()));
    // As a pattern "4.10" would match "4810"; the port must be compared as plain text.
    EXPECT_THAT(find_senders(sender, "4.10"), ::testing::IsEmpty());

    terminate_existing(sender, "4810");
    for (auto* ended : {&target, &through_link}) {
        const auto status = ended->wait_for(std::chrono::seconds(10));
        ASSERT_TRUE(status);
        // SIGTERM shows that the sender was asked to end and not killed outright.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    // Checked after the targets have ended, so the signals have been sent by then.
    for (auto* survivor : {&longer_port, &shorter_port, &port_as_other_value, &other_program}) {
        EXPECT_TRUE(survivor->running()) << survivor->pid();
    }
    if (other_user) {
        EXPECT_TRUE(other_user->running());
    }
}

TEST(StaleSenders, NoSenderEndsNothingAndReturnsAtOnce) {
    testing::TemporaryDirectory dir;
    const auto started = std::chrono::steady_clock::now();
    terminate_existing(dir.path() / "loudnest-sender", "4810");
    // The bound catches a fixed wait for senders to end when there are none.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace loudnest::helper
