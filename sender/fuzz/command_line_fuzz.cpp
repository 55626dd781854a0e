// Arguments in, a configuration or one of the known error texts out.
#include "core/config.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace loudnest;

namespace {

// Matches message and causes against fixed lists, so a new or reworded parser error traps until it
// is added here. Errors for a missing value, an unknown argument or an unsupported mode must come
// without a cause.
bool is_known_error(const Error& error) {
    const std::string& message = error.message();
    const auto& causes = error.causes();
    for (const std::string_view missing :
         {"--port requires a value", "--input requires a value", "--capture-command requires a value",
          "--status-file requires a value", "--listen-delay-ms requires a value",
          "--listen-delay-max-ms requires a value", "--listen-bitrate requires a value"}) {
        if (message == missing) return causes.empty();
    }
    if (message.starts_with("unknown argument: ") || message.starts_with("unsupported input mode: ")) {
        return causes.empty();
    }
    // Only the "invalid ... value" errors are left here, and each must carry exactly one cause;
    // front() below relies on this check.
    if (causes.size() != 1) return false;
    const std::string& cause = causes.front();
    const bool bad_digits =
        cause == "cannot parse integer from empty string" || cause == "invalid digit found in string";
    // The overflow text is accepted for the port alone; the same cause under another flag falls
    // through to a trap.
    if (message == "invalid --port value") return bad_digits || cause == "number too large to fit in target type";
    if (message == "invalid --listen-delay-ms value")
        return bad_digits || cause == "a delay of at most 1000 ms is allowed";
    if (message == "invalid --listen-delay-max-ms value")
        return bad_digits || cause == "a delay of at most 1000 ms is allowed" ||
               cause == "a ceiling of at least 60 ms is allowed";
    if (message == "invalid --listen-bitrate value")
        return bad_digits || cause == "a rate from 32 to 510 kbit/s is allowed";
    return false;
}

}  // namespace

// The input is the argument list, each argument ended by a NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        // A NUL ends an argument even when nothing came before it: the bytes a, NUL, NUL, b give
        // "a", "" and "b".
        if (data[i] == 0) {
            args.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is emptied before the next
            // argument is collected.
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // Text after the last NUL still counts as an argument, while an input that ends in NUL adds no
    // extra empty one.
    if (!current.empty()) args.push_back(std::move(current));

    const Result<ParsedArgs> parsed = parse_args(args);
    if (!parsed && !is_known_error(parsed.error())) __builtin_trap();
    return 0;
}
