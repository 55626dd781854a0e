// Arguments in, a configuration or one of the known error texts out.
#include "core/config.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace loudnest;

namespace {

bool is_known_error(const Error& error) {
    const std::string& message = error.message();
    const auto& causes = error.causes();
    for (const std::string_view missing : {"--port requires a value", "--input requires a value",
                                           "--capture-command requires a value", "--status-file requires a value"}) {
        if (message == missing) return causes.empty();
    }
    if (message.starts_with("unknown argument: ") || message.starts_with("unsupported input mode: ")) {
        return causes.empty();
    }
    if (message == "invalid --port value" && causes.size() == 1) {
        for (const std::string_view cause : {"cannot parse integer from empty string", "invalid digit found in string",
                                             "number too large to fit in target type"}) {
            if (causes.front() == cause) return true;
        }
    }
    return false;
}

}  // namespace

// The input is the argument list, each argument ended by a NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(std::move(current));

    const Result<ParsedArgs> parsed = parse_args(args);
    if (!parsed && !is_known_error(parsed.error())) __builtin_trap();
    return 0;
}
