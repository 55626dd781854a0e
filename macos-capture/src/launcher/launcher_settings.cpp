#include "launcher/launcher_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace loudnest::helper {

namespace {

// Set, not empty and absolute: a relative runtime directory is to be ignored.
std::optional<std::filesystem::path> absoluteDirectory(const HelperProcess& process, const std::string& name) {
    const auto value = process.environment_value(name);
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::runtime_error directoryError(const std::filesystem::path& directory, const std::string& reason) {
    return std::runtime_error("status directory " + directory.string() + " " + reason);
}

void makePrivateDirectory(const std::filesystem::path& directory) {
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        throw directoryError(directory, std::string("cannot be made: ") + std::strerror(errno));
    }
    // lstat: a link planted under the name is refused, not followed.
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        throw directoryError(directory, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) throw directoryError(directory, "is not a directory");
    if (info.st_uid != ::geteuid()) throw directoryError(directory, "belongs to another user");
    if ((info.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) {
        throw directoryError(directory, std::string("cannot be made private: ") + std::strerror(errno));
    }
}

}  // namespace

LauncherSettings readLauncherSettings(const HelperProcess& process) {
    LauncherSettings settings;
    if (const auto port = process.environment_value("LOUDNEST_PORT")) settings.port = *port;
    settings.inputDevice = process.environment_value("LOUDNEST_INPUT") == "device";
    return settings;
}

std::filesystem::path statusDirectory(const HelperProcess& process) {
    if (const auto runtime = absoluteDirectory(process, "XDG_RUNTIME_DIR")) return *runtime;
    const std::filesystem::path shared = absoluteDirectory(process, "TMPDIR").value_or("/tmp");
    const std::filesystem::path own = shared / ("loudnest-" + std::to_string(::geteuid()));
    makePrivateDirectory(own);
    return own;
}

}  // namespace loudnest::helper
