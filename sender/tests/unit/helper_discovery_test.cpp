/*
 * Checks where the macOS capture helper is looked for and which place wins.
 * capture_helper_candidates builds the ordered list of paths and first_existing_helper picks the
 * first that exists; the fixture's find() joins the two over a scratch tree. Tests create files
 * with touch() and watch the choice change.
 */
#include "audio/helper_discovery.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace loudnest {
namespace {

// A scratch tree: a sender's directory, a bundle, and a development tree.
class HelperDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps parallel runs apart, and leftovers are removed because an old
        // helper file would change the result.
        root_ = fs::path(::testing::TempDir()) / ("loudnest-discovery-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // Both directories must exist even when empty: a path such as repo/sender/../build can be
        // followed only if repo/sender is there.
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "repo/sender");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates missing parent directories as well. The file is not made executable, as being there
    // is enough to be chosen.
    fs::path touch(const fs::path& relative) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        return path;
    }

    // The sender's own path and the development directory are fixed, so the tests vary just the
    // override and the files. No sender program is created, as its path serves to locate its
    // neighbours.
    Result<std::vector<std::string>> find(const std::optional<std::string>& override_path) {
        return first_existing_helper(
            capture_helper_candidates(override_path, root_ / "bin/loudnest-sender", root_ / "repo/sender"));
    }

    fs::path root_;
};

TEST_F(HelperDiscoveryTest, CandidatesComeInOrderAndUnnormalised) {
    const auto candidates =
        capture_helper_candidates(std::string("/opt/helper"), fs::path("/Apps/X.app/Contents/MacOS/loudnest-sender"),
                                  fs::path("/src/loudnest/sender"));
    // The override comes first, then two places relative to the executable, then two development
    // builds. The ".." parts stay in the paths, so the later tests expect them too.
    const std::vector<fs::path> expected = {
        "/opt/helper",
        "/Apps/X.app/Contents/MacOS/loudnest-macos-capture",
        "/Apps/X.app/Contents/MacOS/../Resources/loudnest-macos-capture",
        "/src/loudnest/sender/../build/bin/loudnest-macos-capture",
        "/src/loudnest/sender/../build-debug/bin/loudnest-macos-capture",
    };
    EXPECT_EQ(candidates, expected);
    EXPECT_EQ(capture_helper_candidates(std::nullopt, std::nullopt, fs::path("/p")).size(), 2u)
        << "without an override or a known executable only the development builds remain";
    EXPECT_EQ(
        capture_helper_candidates(std::nullopt, fs::path("/usr/bin/loudnest-sender"), std::nullopt),
        (std::vector<fs::path>{"/usr/bin/loudnest-macos-capture", "/usr/bin/../Resources/loudnest-macos-capture"}))
        << "a build without the development tree looks only beside itself";
}

TEST_F(HelperDiscoveryTest, TheOverrideWinsWhenItExists) {
    touch("bin/loudnest-macos-capture");
    const fs::path chosen = touch("elsewhere/my-helper");
    // The result is a command of one word, the path itself.
    EXPECT_EQ(*find(chosen.string()), std::vector<std::string>{chosen.string()});
    EXPECT_EQ(*find((root_ / "missing").string()),
              std::vector<std::string>{(root_ / "bin/loudnest-macos-capture").string()})
        << "a missing override is skipped";
    EXPECT_EQ(*find(std::string()), std::vector<std::string>{(root_ / "bin/loudnest-macos-capture").string()})
        << "an empty override is skipped";
}

TEST_F(HelperDiscoveryTest, FindsTheBundleResourceThenTheDevelopmentBuilds) {
    // Files are added from the lowest rank to the highest, so each new one must take over from the
    // one before.
    touch("repo/build-debug/bin/loudnest-macos-capture");
    EXPECT_EQ(*find(std::nullopt),
              std::vector<std::string>{(root_ / "repo/sender/../build-debug/bin/loudnest-macos-capture").string()});
    touch("repo/build/bin/loudnest-macos-capture");
    EXPECT_EQ(*find(std::nullopt),
              std::vector<std::string>{(root_ / "repo/sender/../build/bin/loudnest-macos-capture").string()});
    touch("Resources/loudnest-macos-capture");
    EXPECT_EQ(*find(std::nullopt),
              std::vector<std::string>{(root_ / "bin/../Resources/loudnest-macos-capture").string()});
}

TEST_F(HelperDiscoveryTest, AnyEntryCountsButDanglingLinksDoNot) {
    // The link's target does not exist. Existence is judged through the link, so the search goes
    // on to the build directory.
    fs::create_symlink(root_ / "nowhere", root_ / "bin/loudnest-macos-capture");
    touch("repo/build/bin/loudnest-macos-capture");
    EXPECT_EQ(find(std::nullopt)->at(0), (root_ / "repo/sender/../build/bin/loudnest-macos-capture").string());

    // The link has to go first, since a directory cannot be created under a name already in use.
    fs::remove(root_ / "bin/loudnest-macos-capture");
    fs::create_directory(root_ / "bin/loudnest-macos-capture");
    EXPECT_EQ(find(std::nullopt)->at(0), (root_ / "bin/loudnest-macos-capture").string()) << "a directory is taken too";
}

TEST_F(HelperDiscoveryTest, NothingFoundTellsHowToBuildTheHelper) {
    // The fresh tree holds no helper at all.
    const auto found = find(std::nullopt);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().one_line(),
              "the macOS capture helper is not built; build it from the sender's directory with: cd .. && "
              "cmake -S . -B build -G Ninja && cmake --build build --target loudnest-macos-capture");
    // The advice is the whole error; no system error is attached to it.
    EXPECT_TRUE(found.error().causes().empty());
}

}  // namespace
}  // namespace loudnest
