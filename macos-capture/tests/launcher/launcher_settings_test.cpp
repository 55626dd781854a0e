/*
 * Covers what the launcher works out before it starts a sender: the port and input choice from the
 * environment, the directory for the status file, and the path of the sender program. Environments
 * come from a RecordingProcess, while directories, links and owners are real ones inside a
 * temporary directory. The status directory is either the given runtime directory or a per-user
 * one that must be a real directory, private and owned by this user.
 */
#include "launcher/launcher_settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "launcher/sender_location.hpp"
#include "recording_process.hpp"
#include "temporary_directory.h"

namespace loudnest::helper {
namespace {

namespace fs = std::filesystem;

TEST(LauncherSettings, PortAndInputFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string port;
        bool input_device;
    };
    // The default port applies only when the variable is unset; an empty value is kept as empty.
    // The input matches "device" exactly, so a capital letter or a trailing space selects no
    // device.
    const Case cases[] = {
        {{}, "48100", false},
        {{{"LOUDNEST_PORT", "50000"}, {"LOUDNEST_INPUT", "device"}}, "50000", true},
        // Passed on unchecked: the sender judges the port.
        {{{"LOUDNEST_PORT", ""}}, "", false},
        {{{"LOUDNEST_PORT", "4.1+0"}, {"LOUDNEST_INPUT", "Device"}}, "4.1+0", false},
        {{{"LOUDNEST_INPUT", "device "}}, "48100", false},
        {{{"LOUDNEST_INPUT", "screen"}}, "48100", false},
    };
    for (const auto& c : cases) {
        testing::RecordingProcess process;
        process.environment = c.environment;
        const auto settings = read_launcher_settings(process.process());
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.input_device, c.input_device) << settings.port;
    }
}

TEST(LauncherSettings, StatusDirectoryIsTheRuntimeDirectoryOrAPrivateOneOfThisUser) {
    testing::TemporaryDirectory dir;
    // The fallback name carries the effective user ID, so users who share a temporary directory
    // get separate ones.
    const fs::path own = dir.path() / ("loudnest-" + std::to_string(::geteuid()));
    testing::RecordingProcess process;

    process.environment = {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", dir.path()}};
    EXPECT_EQ(*status_directory(process.process()), "/run/user/1000");

    // Unset, empty or relative runtime directories fall back to the temporary directory.
    for (const std::string runtime : {"", "relative/run"}) {
        // TMPDIR points into the test's own directory, so the fallback never creates anything in
        // the real temporary directory.
        process.environment = {{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", dir.path()}};
        EXPECT_EQ(*status_directory(process.process()), own);
    }
    process.environment = {{"TMPDIR", dir.path()}};
    EXPECT_EQ(*status_directory(process.process()), own);
    struct stat info {};
    // lstat does not follow links, so a symlink at this path would fail the directory check below.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Opened up by mistake: made private again.
    fs::permissions(own, fs::perms::all);
    EXPECT_EQ(*status_directory(process.process()), own);
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(LauncherSettings, StatusDirectoryPlantedByAnotherIsRefused) {
    testing::TemporaryDirectory dir;
    const fs::path own = dir.path() / ("loudnest-" + std::to_string(::geteuid()));
    testing::RecordingProcess process;
    process.environment = {{"TMPDIR", dir.path()}};

    fs::create_directory(dir.path() / "elsewhere");
    // The link leads to a valid directory of this user, so it can be refused only for being a
    // link.
    fs::create_directory_symlink(dir.path() / "elsewhere", own);
    EXPECT_FALSE(status_directory(process.process()));
    fs::remove(own);

    std::ofstream(own) << "not a directory";
    EXPECT_FALSE(status_directory(process.process()));
    fs::remove(own);

    // The checks above need no privileges and have already run; the skip leaves out only the
    // change of owner.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
    fs::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const auto refused = status_directory(process.process());
    ASSERT_FALSE(refused) << "a directory of another user was taken";
    // Root could use the directory despite its owner, so the refusal has to come from comparing
    // the owner.
    EXPECT_EQ(refused.error().one_line(), "status directory " + own.string() + " belongs to another user");
}

TEST(SenderLocation, BesideTheHelpersRealFile) {
    testing::TemporaryDirectory dir;
    fs::create_directories(dir.path() / "install/bin");
    std::ofstream(dir.path() / "install/bin/loudnest-macos-capture") << "";
    fs::create_directories(dir.path() / "links");
    fs::create_symlink(dir.path() / "install/bin/loudnest-macos-capture", dir.path() / "links/PC Loudnest Sender");
    // The expected path is built from the canonical directory, because the temporary directory may
    // itself lie behind a link.
    const fs::path real = fs::canonical(dir.path()) / "install/bin/loudnest-sender";

    // The link's own directory holds no sender; resolving the link first leads to install/bin.
    EXPECT_EQ(sender_location((dir.path() / "links/PC Loudnest Sender").string()), real);
    EXPECT_EQ(sender_location((dir.path() / "install/bin/../bin/loudnest-macos-capture").string()), real);
    // A bare name was found along the search path: the running program is asked instead.
    EXPECT_EQ(sender_location("loudnest-macos-capture"),
              fs::canonical("/proc/self/exe").parent_path() / "loudnest-sender");
}

}  // namespace
}  // namespace loudnest::helper
