/*
 * Turns the words of the command line into a Config, starting from its defaults. parse_args walks
 * the words once from left to right: each option overwrites what an earlier one set, and the first
 * error or help request ends the walk. Text values pass through small parsers that check the
 * characters first and the range after, so a mistyped number and one out of range get different
 * messages. The numeric options then wrap that message with the option's name, since the parsers
 * don't know which option they serve.
 */
#include "core/config.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <string>

namespace loudnest {

// The ranges and defaults in this text are typed by hand. They repeat the constants in config.hpp,
// so a change there needs the same change here.
const std::string_view USAGE_TEXT =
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
    "\n"
    "Browser listeners:\n"
    "  --listen-delay-ms auto  Play every chunk this long after capture, on every phone\n"
    "                          in the room alike: auto lets the room choose the\n"
    "                          shortest its listeners hold, a number fixes it\n"
    "                          (0 to 1000).\n"
    "  --listen-delay-max-ms 500\n"
    "                          The longest delay auto chooses (60 to 1000).\n"
    "  --listen-bitrate 160    Opus rate in kbit/s for listeners that ask for Opus\n"
    "                          (32 to 510).\n"
    "\n";

// Port 0 passes, as do leading zeros. A lone "+" leaves no digits and counts as an invalid digit,
// not as an empty string.
Result<std::uint16_t> parse_port(std::string_view value) {
    if (value.empty()) return Error("cannot parse integer from empty string");
    std::string_view digits = value;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return Error("invalid digit found in string");
    std::uint32_t port = 0;
    bool too_large = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return Error("invalid digit found in string");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // The flag keeps the verdict while the clamp keeps the arithmetic small: the next step
        // gives at most 65536 * 10 + 9 = 655369, far inside 32 bits however long the input is.
        // "99999x" therefore reports the bad digit, not the size.
        if (port > 65535) {
            too_large = true;
            port = 65536;  // keep scanning: a later bad digit still wins
        }
    }
    if (too_large) return Error("number too large to fit in target type");
    return static_cast<std::uint16_t>(port);
}

namespace {

// Same digits as a port, so the same words for what is wrong with them; large values stop
// growing at a million, past every range checked after.
Result<std::uint64_t> parse_digits(std::string_view value) {
    // Unlike parse_port, no sign is taken: "+150" fails at its first character.
    if (value.empty()) return Error("cannot parse integer from empty string");
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return Error("invalid digit found in string");
        // The cap is applied at every digit, so the product never exceeds 10,000,009 and can't
        // wrap round to a small number that would pass a range check. Scanning goes on at the cap,
        // so a later bad digit is still found.
        number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(c - '0'), 1'000'000);
    }
    return number;
}

}  // namespace

// Both ends count: 0 and 1000 pass, 1001 is refused. The ceiling option uses this too and adds its
// own lower limit in parse_args.
Result<std::chrono::milliseconds> parse_listen_delay(std::string_view value) {
    auto parsed = parse_digits(value);
    if (!parsed) return parsed.error();
    const std::uint64_t ms = *parsed;
    if (ms > static_cast<std::uint64_t>(MAX_LISTEN_DELAY.count()))
        return Error("a delay of at most " + std::to_string(MAX_LISTEN_DELAY.count()) + " ms is allowed");
    return std::chrono::milliseconds(ms);
}

// Two layers of "nothing" meet here: a successful Result holding an empty optional means the room
// chooses, while a failed Result means bad text. The word must match exactly, so "Auto" is read as
// a number and fails on its first letter.
Result<std::optional<std::chrono::milliseconds>> parse_listen_delay_choice(std::string_view value) {
    if (value == "auto") return std::optional<std::chrono::milliseconds>();
    auto delay = parse_listen_delay(value);
    if (!delay) return delay.error();
    return std::optional(*delay);
}

Result<std::uint32_t> parse_listen_bitrate(std::string_view value) {
    auto parsed = parse_digits(value);
    if (!parsed) return parsed.error();
    const std::uint64_t kbps = *parsed;
    // 32 and 510 pass, 31 and 511 don't. The check also makes the narrowing cast below lossless.
    if (kbps < MIN_LISTEN_BITRATE_KBPS || kbps > MAX_LISTEN_BITRATE_KBPS)
        return Error("a rate from " + std::to_string(MIN_LISTEN_BITRATE_KBPS) + " to " +
                     std::to_string(MAX_LISTEN_BITRATE_KBPS) + " kbit/s is allowed");
    return static_cast<std::uint32_t>(kbps);
}

Result<ParsedArgs> parse_args(std::span<const std::string> args) {
    Config config;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the word after the option and moves the loop's own index onto it, so the next
        // round starts behind the value. Call it once per option. The word is taken whatever it
        // looks like: in "--port --no-gui" the second word becomes the port's text and fails to
        // parse.
        const auto value = [&](const char* missing) -> Result<std::string> {
            if (i + 1 >= args.size()) return Error(missing);
            return args[++i];
        };
        // Help wins only over what follows it: "--help --bogus" asks for help, "--bogus --help" is
        // an error. What was set before it is discarded.
        if (arg == "-h" || arg == "--help") {
            return ParsedArgs{HelpRequested{}};
        } else if (arg == "--port") {
            auto text = value("--port requires a value");
            if (!text) return text.error();
            auto port = parse_port(*text);
            if (!port) return std::move(port).error().context("invalid --port value");
            config.port = *port;
        } else if (arg == "--input") {
            auto text = value("--input requires a value");
            if (!text) return text.error();
            auto mode = parse_input_mode(*text);
            if (!mode) return mode.error();
            config.input = *mode;
        } else if (arg == "--capture-command") {
            auto text = value("--capture-command requires a value");
            if (!text) return text.error();
            // Only white space separates words; quotes have no meaning here, so a quoted path with
            // a space becomes two words that keep their quote marks. A blank value gives a present
            // but empty list, which differs from the option not being given.
            config.capture_command = split_unicode_whitespace(*text);
        } else if (arg == "--status-file") {
            auto text = value("--status-file requires a value");
            if (!text) return text.error();
            config.status_file = std::filesystem::path(*text);
        } else if (arg == "--listen-delay-ms") {
            auto text = value("--listen-delay-ms requires a value");
            if (!text) return text.error();
            auto delay = parse_listen_delay_choice(*text);
            if (!delay) return std::move(delay).error().context("invalid --listen-delay-ms value");
            // Stores an empty optional for "auto", which also undoes a fixed delay given earlier
            // on the line.
            config.listen_delay = *delay;
        } else if (arg == "--listen-delay-max-ms") {
            auto text = value("--listen-delay-max-ms requires a value");
            if (!text) return text.error();
            auto ceiling = parse_listen_delay(*text);
            // A delay below the floor turns the good result into an error, so that both kinds of
            // failure get the option's name on the one line below: 59 is refused, 60 passes. The
            // result is tested first because a failed one has no delay to compare.
            if (ceiling && *ceiling < AUTO_LISTEN_DELAY_FLOOR)
                ceiling = Error("a ceiling of at least " + std::to_string(AUTO_LISTEN_DELAY_FLOOR.count()) +
                                " ms is allowed");
            if (!ceiling) return std::move(ceiling).error().context("invalid --listen-delay-max-ms value");
            config.listen_delay_max = *ceiling;
        } else if (arg == "--listen-bitrate") {
            auto text = value("--listen-bitrate requires a value");
            if (!text) return text.error();
            auto rate = parse_listen_bitrate(*text);
            if (!rate) return std::move(rate).error().context("invalid --listen-bitrate value");
            config.listen_bitrate_kbps = *rate;
        } else if (arg == "--gui") {
            config.gui = true;
        } else if (arg == "--no-gui") {
            config.gui = false;
        } else {
            // Names are compared whole, so "--port=48100" and stray words without dashes end up
            // here too.
            return Error("unknown argument: " + arg);
        }
    }
    // Options aren't checked against each other: a ceiling given along with a fixed delay is
    // simply stored.
    return ParsedArgs{std::move(config)};
}

}  // namespace loudnest
