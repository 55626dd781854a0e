/*
 * Turns environment variables into the launcher's settings and picks the directory for its status
 * file. A runtime directory from the environment is taken as it is, while the fallback under a
 * shared temporary directory is created if needed and then checked for type, owner and mode before
 * its path is returned.
 */
#include "launcher/launcher_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace loudnest::helper {

namespace {

// Set, not empty and absolute: a relative runtime directory is to be ignored.
std::optional<std::filesystem::path> absolute_directory(const HelperProcess& process, const std::string& name) {
    const auto value = process.environment_value(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

Error directory_error(const std::filesystem::path& directory, const std::string& reason) {
    return Error("status directory " + directory.string() + " " + reason);
}

Result<void> make_private_directory(const std::filesystem::path& directory) {
    // An existing entry passes here and is judged by the checks below, so a second run reuses the
    // directory.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return directory_error(directory, std::string("cannot be made: ") + std::strerror(errno));
    }
    // lstat: a link planted under the name is refused, not followed.
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        return directory_error(directory, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) return directory_error(directory, "is not a directory");
    if (info.st_uid != ::geteuid()) return directory_error(directory, "belongs to another user");
    // Mode 0755 leaves 055 under the mask and is tightened to 0700; mode 0700 leaves 0 and skips
    // chmod.
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
        return directory_error(directory, std::string("cannot be made private: ") + std::strerror(errno));
    }
    return {};
}

}  // namespace

LauncherSettings read_launcher_settings(const HelperProcess& process) {
    LauncherSettings settings;
    if (const auto port = process.environment_value("LOUDNEST_PORT")) settings.port = *port;
    // An unset variable compares unequal, which leaves system audio chosen.
    settings.input_device = process.environment_value("LOUDNEST_INPUT") == "device";
    return settings;
}

Result<std::filesystem::path> status_directory(const HelperProcess& process) {
    if (const auto runtime = absolute_directory(process, "XDG_RUNTIME_DIR")) return *runtime;
    const std::filesystem::path shared = absolute_directory(process, "TMPDIR").value_or("/tmp");
    // With effective uid 1000 and no usable TMPDIR this is /tmp/loudnest-1000.
    std::filesystem::path own = shared / ("loudnest-" + std::to_string(::geteuid()));
    if (auto made = make_private_directory(own); !made) return std::move(made).error();
    return own;
}

}  // namespace loudnest::helper
