// The benchmarks' command lines: "--name value" options, "--name" switches and, for a
// benchmark that runs the server under test, its command after "--". A word it does not
// know, a missing value or a value that does not read whole ends the program with the
// usage text and status 2.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace bench {

class Options {
public:
    explicit Options(std::string usage) : usage_(std::move(usage)) {}

    // An option whose value is read as `target`'s type: a number, a text, a path, or
    // any of these in an optional.
    template <class T>
    Options& value(std::string name, T& target) {
        options_.push_back({std::move(name), true, [&target](std::string_view text) { return read(text, target); }});
        return *this;
    }

    // An option whose value `take` reads; false refuses it.
    Options& value_with(std::string name, std::function<bool(std::string_view)> take) {
        options_.push_back({std::move(name), true, std::move(take)});
        return *this;
    }

    Options& flag(std::string name, bool& target) {
        options_.push_back({std::move(name), false, [&target](std::string_view) { return target = true; }});
        return *this;
    }

    // Reads every word; "--" is refused.
    void parse(int argc, char** argv) {
        if (parse_until_command(argc, argv) != argc) fail("no command is taken here");
    }

    // Reads the options up to "--" and returns what follows, ended by a null pointer as
    // execvp wants it; refuses a command line without one.
    std::vector<char*> parse_with_command(int argc, char** argv) {
        int i = parse_until_command(argc, argv);
        if (i == argc) fail("the server's command goes after --");
        std::vector<char*> command(argv + i + 1, argv + argc);
        if (command.empty()) fail("the server's command goes after --");
        command.push_back(nullptr);
        return command;
    }

    [[noreturn]] void fail(const std::string& why) const {
        std::fprintf(stderr, "%s\nusage: %s\n", why.c_str(), usage_.c_str());
        std::exit(2);
    }

private:
    struct Option {
        std::string name;
        bool takes_value;
        std::function<bool(std::string_view)> take;
    };

    // The index of "--", or argc.
    int parse_until_command(int argc, char** argv) {
        int i = 1;
        for (; i < argc; ++i) {
            const std::string_view word = argv[i];
            if (word == "--") break;
            const Option* option = nullptr;
            for (const Option& o : options_) {
                if (o.name == word) option = &o;
            }
            if (!option) fail("unknown option " + std::string(word));
            if (!option->takes_value) {
                option->take({});
                continue;
            }
            if (i + 1 >= argc) fail(std::string(word) + " needs a value");
            const std::string_view text = argv[++i];
            if (!option->take(text)) fail("bad value for " + std::string(word) + ": " + std::string(text));
        }
        return i;
    }

    template <class T>
    static bool read(std::string_view text, T& target) {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
            target = T(std::string(text));
            return true;
        } else if constexpr (std::is_arithmetic_v<T>) {
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), target);
            return error == std::errc() && end == text.data() + text.size();
        } else {
            typename T::value_type inner{};
            if (!read(text, inner)) return false;
            target = std::move(inner);
            return true;
        }
    }

    std::string usage_;
    std::vector<Option> options_;
};

}  // namespace bench
