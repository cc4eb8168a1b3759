#pragma once

// A small tmpfs mounted for one test, to make writes fail for lack of space. Mounting needs
// root; where it is refused, mounted() is false and the test skips.

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace tavrin::test {

class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& where, const char* size) : where_(where) {
        std::filesystem::create_directories(where_);
        const std::string options = std::string("size=") + size;
        mounted_ = ::mount("tavrin-test", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

}  // namespace tavrin::test
