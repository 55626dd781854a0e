#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "backends/standin/standin_backend.hpp"
#include "engine/capture_engine.hpp"
#include "launcher/status_file.hpp"
#include "recording_process.hpp"

namespace loudnest::helper {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps any line feed visible to the comparisons. A file that cannot be opened reads
// as empty text, so a missing file and an empty one look the same here.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StatusFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test's name keep parallel runs and neighbouring tests out of each
        // other's directory.
        directory = fs::temp_directory_path() / ("loudnest-status-test-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process IDs are reused, so a run that died before TearDown may have left files under
        // this name.
        fs::remove_all(directory);
        fs::create_directories(directory);
        path = directory / status_file_name("48100");
    }
    void TearDown() override { fs::remove_all(directory); }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path directory;
    fs::path path;
};

TEST_F(StatusFileTest, HoldsExactlyTheLastLineWithoutALineFeedAndLeavesNoTemporaryFiles) {
    EXPECT_EQ(path.filename(), "loudnest-sender-48100-status.txt");
    write_status_file(path, "ok: screenFrames=120 audioBuffers=0 audioBytes=0 format=none");
    write_status_file(path, "loudnest-sender exited: 3");
    EXPECT_EQ(read_file(path), "loudnest-sender exited: 3");
    write_status_file(path, "");
    EXPECT_EQ(read_file(path), "");
    // Listing the directory also catches a temporary file left beside the target, which reading
    // the target alone would miss.
    EXPECT_EQ(entries(), std::vector<std::string>{"loudnest-sender-48100-status.txt"});
}

TEST_F(StatusFileTest, AnUnwritableLocationIsIgnored) {
    // The parent directory does not exist. The call has to return normally and must not create the
    // parent either.
    write_status_file(directory / "missing" / "status.txt", "ok: lost");
    EXPECT_FALSE(fs::exists(directory / "missing"));
    EXPECT_EQ(entries().size(), 0u);
}

TEST_F(StatusFileTest, AReaderNeverSeesAHalfWrittenLineWhileWritersReplaceIt) {
    // Lines of very different lengths, so a torn or truncated file cannot pass for one of them.
    const std::vector<std::string> linesWritten = {
        "ok: a",
        "ok: " + std::string(3000, 'b'),
        "ok: " + std::string(70000, 'c'),
        "macOS capture failed: " + std::string(500, 'd'),
    };
    const std::set<std::string> whole(linesWritten.begin(), linesWritten.end());
    // The file has to exist before the reader starts, or its first read could come back empty and
    // count as torn.
    write_status_file(path, linesWritten[0]);

    std::atomic<int> writersLeft{3};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            // Each writer starts at a different line: with i = 0 the writers 0, 1 and 2 take the
            // lines of 5, 3004 and 70004 bytes. Short and long contents therefore keep replacing
            // each other.
            for (int i = 0; i < 300; ++i) write_status_file(path, linesWritten[(i + w) % linesWritten.size()]);
            writersLeft.fetch_sub(1);
        });
    }
    int reads = 0;
    std::set<std::string> torn;
    // Reads for as long as a writer is active, and at least 100 times even if the writers finish
    // early.
    while (writersLeft.load() > 0 || reads < 100) {
        const std::string seen = read_file(path);
        // Keeps only a short prefix and the size, since a torn line may be tens of thousands of
        // bytes long.
        if (!whole.contains(seen)) torn.insert(seen.substr(0, 40) + "... (" + std::to_string(seen.size()) + " bytes)");
        ++reads;
    }
    for (auto& writer : writers) writer.join();
    // The message is evaluated only on failure, so begin() is not dereferenced while the set is
    // empty.
    EXPECT_TRUE(torn.empty()) << *torn.begin();
    EXPECT_EQ(entries().size(), 1u);
}

TEST(FatalFailure, WritesThePrefixedLineInOneWriteThenTheStatusThenExitsWithStatusOne) {
    testing::RecordingProcess process;
    testing::RecordingOutput pcm;
    StandinBackend backend;
    std::vector<std::string> events;
    CaptureEngine capture(
        backend, CaptureKind::SystemAudio, pcm, process.process(),
        [&](const CaptureState& state) {
            // Copies standard error at the moment the status arrives. That is how the test proves
            // the order: the fatal line must already be in the copy.
            events.push_back("stderr so far: " + process.standard_error.text());
            events.push_back("status: " + status_line(state));
        },
        std::nullopt);
    capture.start();
    // Drops what start() reported, so that only the failure's events are compared.
    events.clear();
    backend.stop_with_error("gone");
    EXPECT_EQ(process.standard_error.writes().size(), 2u) << "the start line, then one write for the whole line";
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "stderr so far: loudnest-macos-capture started\nloudnest-macos-capture: capture stopped: gone\n",
                  "status: macOS capture failed: capture stopped: gone"}));
    // The recorded exit returns to its caller, so a second exit for the same failure would show up
    // here as a second entry.
    EXPECT_EQ(process.exits(), std::vector<int>{1});
}

// current_process supplies the real exit, so gtest runs the block in a child process and checks
// the status that child ends with.
TEST(FatalFailure, EndsTheRealProcessWithStatusOne) {
    EXPECT_EXIT(
        {
            testing::RecordingOutput standard_error;
            testing::RecordingOutput pcm;
            StandinBackend backend;
            backend.start_status = -50;
            CaptureEngine capture(backend, CaptureKind::InputDevice, pcm, current_process(standard_error), nullptr,
                                  std::nullopt);
            backend.device_list = {StandinBackend::loopback("1", "BlackHole 2ch", "bh")};
            capture.start();
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace loudnest::helper
