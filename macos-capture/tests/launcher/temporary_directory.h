/*
 * Gives a test a private directory on disk: the constructor makes it, path() hands it out and the
 * destructor deletes the tree, so the object must outlive everything that still uses the path.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace loudnest::helper::testing {

// A fresh directory of this test's own, removed with everything in it when released.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "loudnest-launcher-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so the buffer must be writable and holds the real
        // name only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing out of the
        // destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same tree a second time, under the first owner.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace loudnest::helper::testing
