/*
 * Feeds literal argument lists to parse_args and compares what comes out: a Config, a request for
 * help, or an error whose report is matched in full. Accepted lists go through parse_ok, which
 * unwraps the Config so a test can look straight at its fields. Rejected lists and help requests
 * call parse_args directly, because they need the error or the other alternative of the result.
 * The last test leaves the parser alone and pins the opening and the shape of the usage text.
 */
#include "core/config.hpp"
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

// Splits on the space character alone. A run of spaces yields no empty words, because a word is
// stored only when it has characters, so an empty argument can't be written this way and has to
// come from a braced list.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it to trigger the push in the loop: in "--no-gui --help"
    // the second word is stored here.
    if (!word.empty()) out.push_back(word);
    return out;
}

// Uses EXPECT_TRUE and not ASSERT_TRUE because a function that returns a value can't contain the
// fatal form. After a failed parse the caller therefore goes on with a default-constructed Config,
// and its own checks may fail as well.
Config parse_ok(const std::vector<std::string>& args) {
    auto parsed = parse_args(args);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().report());
    // Both conditions have to come before std::get, which throws when the variant holds another
    // alternative.
    if (!parsed || !std::holds_alternative<Config>(*parsed)) return {};
    return std::get<Config>(*parsed);
}

TEST(ConfigTest, DefaultsWithNoArguments) {
    const Config config = parse_ok({});
    EXPECT_EQ(config.port, 48100);
    EXPECT_EQ(config.input, InputMode::Auto);
    EXPECT_FALSE(config.capture_command);
    EXPECT_FALSE(config.status_file);
    EXPECT_TRUE(config.gui);
    EXPECT_FALSE(config.listen_delay);  // the room chooses
    EXPECT_EQ(config.listen_delay_max, std::chrono::milliseconds(500));
}

TEST(ConfigTest, ListenDelayAutoOrFromZeroTo1000MillisecondsWithItsCeiling) {
    // The later "auto" has to clear the 120 stored before it, leaving the delay unset as it is by
    // default.
    EXPECT_FALSE(parse_ok({"--listen-delay-ms", "120", "--listen-delay-ms", "auto"}).listen_delay);
    // 60 and 1000 are the two ends of the accepted range, both inclusive; 59 and 1001 are among
    // the rejected lists below.
    for (const int ms : {60, 480, 1000}) {
        EXPECT_EQ(parse_ok({"--listen-delay-max-ms", std::to_string(ms)}).listen_delay_max,
                  std::chrono::milliseconds(ms));
    }
    // Zero is a real choice and differs from unset: an empty optional doesn't compare equal to 0
    // ms, so this fails if 0 is treated as "auto".
    for (const int ms : {0, 1, 20, 150, 1000}) {
        EXPECT_EQ(parse_ok({"--listen-delay-ms", std::to_string(ms)}).listen_delay, std::chrono::milliseconds(ms));
    }
    // Leading zeros are allowed and the number stays decimal.
    EXPECT_EQ(parse_ok({"--listen-delay-ms", "007"}).listen_delay, std::chrono::milliseconds(7));
}

TEST(ConfigTest, ListenBitrateFrom32To510Kbps) {
    EXPECT_EQ(parse_ok({}).listen_bitrate_kbps, 160u);
    // 32 and 510 are the inclusive ends of the range; their neighbours 31 and 511 are rejected
    // below.
    for (const std::uint32_t kbps : {32u, 96u, 510u}) {
        EXPECT_EQ(parse_ok({"--listen-bitrate", std::to_string(kbps)}).listen_bitrate_kbps, kbps);
    }
}

TEST(ConfigTest, AcceptedArgumentLists) {
    struct Case {
        std::vector<std::string> args;
        std::uint16_t port;
        InputMode input;
        bool gui;
    };
    // A row states all three fields, so it also checks that options it doesn't name keep their
    // defaults of 48100, Auto and true. The rows fix that a leading plus sign is accepted, that
    // port 0 is legal, that 65535 is the highest port, and that the last of several conflicting
    // options wins: 5000 then 6000 gives 6000.
    const Case cases[] = {
        {{"--port", "+8080"}, 8080, InputMode::Auto, true},
        {{"--port", "0"}, 0, InputMode::Auto, true},
        {{"--port", "65535"}, 65535, InputMode::Auto, true},
        {{"--port", "5000", "--port", "6000"}, 6000, InputMode::Auto, true},
        {{"--input", "device"}, 48100, InputMode::Device, true},
        {{"--input", "mock"}, 48100, InputMode::Mock, true},
        {{"--input", "stdin"}, 48100, InputMode::Stdin, true},
        {{"--no-gui", "--gui"}, 48100, InputMode::Auto, true},
        {{"--gui", "--no-gui"}, 48100, InputMode::Auto, false},
    };
    for (const auto& c : cases) {
        const Config config = parse_ok(c.args);
        EXPECT_EQ(config.port, c.port) << c.args[0];
        EXPECT_EQ(config.input, c.input) << c.args[0];
        EXPECT_EQ(config.gui, c.gui) << c.args[0];
    }
}

TEST(ConfigTest, RejectedArgumentListsReportTheExactText) {
    struct Case {
        std::vector<std::string> args;
        std::string report;
    };
    // Several rows fix which message wins. "99999x" is both too large for a port and malformed,
    // and the bad digit is reported. The 23-digit delay gets the same range message as 1001, not
    // an overflow message. A ceiling of 1001 is refused with the wording used for the delay, while
    // 59 has its own. An unsupported input mode is quoted exactly as given, so " mock" shows two
    // spaces in the report.
    const Case cases[] = {
        {{"--port=48100"}, "unknown argument: --port=48100"},
        {{"-x"}, "unknown argument: -x"},
        {{"--port"}, "--port requires a value"},
        {{"--input"}, "--input requires a value"},
        {{"--capture-command"}, "--capture-command requires a value"},
        {{"--status-file"}, "--status-file requires a value"},
        {{"--listen-delay-ms"}, "--listen-delay-ms requires a value"},
        {{"--listen-delay-ms", "1001"},
         "invalid --listen-delay-ms value\n\nCaused by:\n    a delay of at most 1000 ms is allowed"},
        {{"--listen-delay-ms", "99999999999999999999999"},
         "invalid --listen-delay-ms value\n\nCaused by:\n    a delay of at most 1000 ms is allowed"},
        {{"--listen-delay-ms", "-5"},
         "invalid --listen-delay-ms value\n\nCaused by:\n    invalid digit found in string"},
        {{"--listen-delay-ms", "1.5"},
         "invalid --listen-delay-ms value\n\nCaused by:\n    invalid digit found in string"},
        {{"--listen-delay-ms", ""},
         "invalid --listen-delay-ms value\n\nCaused by:\n    cannot parse integer from empty string"},
        {{"--listen-delay-ms", "AUTO"},
         "invalid --listen-delay-ms value\n\nCaused by:\n    invalid digit found in string"},
        {{"--listen-delay-max-ms"}, "--listen-delay-max-ms requires a value"},
        {{"--listen-delay-max-ms", "59"},
         "invalid --listen-delay-max-ms value\n\nCaused by:\n    a ceiling of at least 60 ms is allowed"},
        {{"--listen-delay-max-ms", "1001"},
         "invalid --listen-delay-max-ms value\n\nCaused by:\n    a delay of at most 1000 ms is allowed"},
        {{"--listen-delay-max-ms", "auto"},
         "invalid --listen-delay-max-ms value\n\nCaused by:\n    invalid digit found in string"},
        {{"--listen-bitrate"}, "--listen-bitrate requires a value"},
        {{"--listen-bitrate", "31"},
         "invalid --listen-bitrate value\n\nCaused by:\n    a rate from 32 to 510 kbit/s is allowed"},
        {{"--listen-bitrate", "511"},
         "invalid --listen-bitrate value\n\nCaused by:\n    a rate from 32 to 510 kbit/s is allowed"},
        {{"--listen-bitrate", "160k"},
         "invalid --listen-bitrate value\n\nCaused by:\n    invalid digit found in string"},
        {{"--input", "DEVICE"}, "unsupported input mode: DEVICE"},
        {{"--input", " mock"}, "unsupported input mode:  mock"},
        {{"--input", ""}, "unsupported input mode: "},
        {{"--port", "abc"}, "invalid --port value\n\nCaused by:\n    invalid digit found in string"},
        {{"--port", "65536"}, "invalid --port value\n\nCaused by:\n    number too large to fit in target type"},
        {{"--port", "-1"}, "invalid --port value\n\nCaused by:\n    invalid digit found in string"},
        {{"--port", "+"}, "invalid --port value\n\nCaused by:\n    invalid digit found in string"},
        {{"--port", ""}, "invalid --port value\n\nCaused by:\n    cannot parse integer from empty string"},
        {{"--port", "99999x"}, "invalid --port value\n\nCaused by:\n    invalid digit found in string"},
        {{"--port", "--no-gui"}, "invalid --port value\n\nCaused by:\n    invalid digit found in string"},
        // The first failure stops parsing: the help flag after it is never reached.
        {{"--port", "abc", "--help"}, "invalid --port value\n\nCaused by:\n    invalid digit found in string"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_args(c.args);
        // Fatal, because there is no error to read from a successful parse. The expected report is
        // printed to tell which row was accepted.
        ASSERT_FALSE(parsed) << c.report;
        EXPECT_EQ(parsed.error().report(), c.report);
    }
}

// Options before the help flag are parsed normally and don't prevent it. Once the flag is reached,
// the rest is not examined: "--port abc" after it would otherwise be an error.
TEST(ConfigTest, HelpWinsWhenItComesFirst) {
    for (const auto& args : {words("--help --port abc"), words("-h"), words("--no-gui --help")}) {
        auto parsed = parse_args(args);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(std::holds_alternative<HelpRequested>(*parsed));
    }
}

TEST(ConfigTest, OptionValuesAreTakenWhateverTheyLookLike) {
    // "--no-gui" is consumed as the path, so it no longer acts as a flag and gui stays true.
    Config config = parse_ok({"--status-file", "--no-gui"});
    EXPECT_EQ(config.status_file, std::filesystem::path("--no-gui"));
    EXPECT_TRUE(config.gui);

    // An empty command is present but has no words, which must stay distinct from the option not
    // being given.
    config = parse_ok({"--capture-command", ""});
    ASSERT_TRUE(config.capture_command);
    EXPECT_TRUE(config.capture_command->empty());

    // The command is split at whitespace, including the tab, the final newline and the ideographic
    // space U+3000. Quotation marks have no grouping effect: "a b" in quotes becomes two words,
    // and each keeps its mark.
    config = parse_ok({"--capture-command", "  capture-helper\t--raw-f32le \"a b\"\u3000x\n"});
    EXPECT_EQ(*config.capture_command, (std::vector<std::string>{"capture-helper", "--raw-f32le", "\"a", "b\"", "x"}));

    // A repeated command replaces the earlier words and doesn't append to them. Giving a command
    // also leaves an explicitly chosen input mode as it was.
    config = parse_ok({"--input", "mock", "--capture-command", "a b", "--capture-command", "c"});
    EXPECT_EQ(*config.capture_command, std::vector<std::string>{"c"});
    EXPECT_EQ(config.input, InputMode::Mock);
}

TEST(ConfigTest, UsageTextIsTheSeventeenLinesThenTheListenDelay) {
    const std::string_view seventeen =
        "PC Loudnest Sender\n"
        "\n"
        "Usage:\n"
        "  loudnest-sender [--port 48100] [--input auto|mock|stdin] [--no-gui]\n"
        "  loudnest-sender --capture-command \"capture-helper --raw-f32le\"\n"
        "  loudnest-sender --input stdin --status-file /tmp/loudnest-status.txt\n"
        "\n"
        "Display:\n"
        "  default  Open the native PC Loudnest Sender window with the pairing QR code.\n"
        "  --no-gui Run only the local web and WebSocket service.\n"
        "\n"
        "Inputs:\n"
        "  auto   Run the bundled platform capture helper.\n"
        "  device Read the default input device, useful with BlackHole on macOS.\n"
        "  mock   Generate a quiet test tone.\n"
        "  stdin  Read raw interleaved pcm_f32le 48kHz stereo from stdin.\n"
        "\n";
    // This part is compared character for character, so a change of spacing in the first seventeen
    // lines fails the test.
    EXPECT_TRUE(USAGE_TEXT.starts_with(seventeen));
    // substr throws if the text is shorter than the fixed part. What follows is checked only at
    // its start and end, so the wording in between can change freely.
    const std::string_view added = USAGE_TEXT.substr(seventeen.size());
    EXPECT_TRUE(added.starts_with("Browser listeners:\n  --listen-delay-ms auto ")) << added;
    EXPECT_TRUE(added.ends_with(".\n\n")) << added;
}

}  // namespace
}  // namespace loudnest
