#include "launcher/stale_senders.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>

#include "temporary_directory.h"
#include "spawned_process.h"

namespace loudnest::helper {
namespace {

namespace fs = std::filesystem;
using testing::SpawnedProcess;

// Senders and look-alikes: only the first two are this user's sender on port 4810.
TEST(StaleSenders, EndsThisUsersSendersOfExactlyThatPortAndNothingElse) {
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
    SpawnedProcess throughLink({dir.path() / "link-to-sender", "--input", "stdin", "--port", "4810"});
    SpawnedProcess longerPort({sender, "--port", "48100"});
    SpawnedProcess shorterPort({sender, "--port", "481"});
    SpawnedProcess portAsOtherValue({sender, "--status-file", "4810"});
    SpawnedProcess otherProgram({other, "--port", "4810"});
    std::optional<SpawnedProcess> otherUser;
    if (::getuid() == 0) otherUser.emplace(std::vector<std::string>{sender, "--port", "4810"}, 65534);

    EXPECT_THAT(findSenders(sender, "4810"), ::testing::UnorderedElementsAre(target.pid(), throughLink.pid()));
    EXPECT_THAT(findSenders(sender, "4.10"), ::testing::IsEmpty());

    terminateExisting(sender, "4810");
    for (auto* ended : {&target, &throughLink}) {
        const auto status = ended->waitFor(std::chrono::seconds(10));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    for (auto* survivor : {&longerPort, &shorterPort, &portAsOtherValue, &otherProgram}) {
        EXPECT_TRUE(survivor->running()) << survivor->pid();
    }
    if (otherUser) {
        EXPECT_TRUE(otherUser->running());
    }
}

TEST(StaleSenders, NoSenderEndsNothingAndReturnsAtOnce) {
    testing::TemporaryDirectory dir;
    const auto started = std::chrono::steady_clock::now();
    terminateExisting(dir.path() / "loudnest-sender", "4810");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace loudnest::helper
