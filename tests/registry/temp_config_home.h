// A configuration directory of its own for one test: XDG_CONFIG_HOME points
// into a fresh temporary directory (which does not exist yet, so that the
// first write has to create it) and is put back afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vexlo::testing {

// The environment belongs to the whole process, so objects whose lifetimes overlap must end in
// reverse order. Declare this before any open keys, so that they close first.
class TempConfigHome {
public:
    TempConfigHome() {
        const char* base = std::getenv("TMPDIR");
        // A relative or empty TMPDIR is passed over for /tmp, which keeps the path absolute.
        std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") +
                              "/vexlo-config-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and the
        // result is read from there.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome_ = old;
        SetConfigHome(root_ / "config");
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;
    ~TempConfigHome() {
        // Unset and empty are different states, so a variable that was not set is removed again.
        if (oldConfigHome_) {
            setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        // Tests may take rights away from directories. Each one gets its owner rights back before
        // the iterator descends into it; otherwise remove_all could fail there. Errors are ignored
        // so that the destructor doesn't throw.
        for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
            if (entry.is_directory(ignored)) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
        std::filesystem::remove_all(root_, ignored);
    }

    // Can also be called during a test; Config, Company and AppFile then follow the new path,
    // while Root stays.
    void SetConfigHome(const std::filesystem::path& path) {
        config_ = path;
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }

    // A scratch directory beside the configuration directory.
    [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
    [[nodiscard]] const std::filesystem::path& Config() const { return config_; }
    [[nodiscard]] std::filesystem::path Company() const { return config_ / "Tembrix"; }
    [[nodiscard]] std::filesystem::path AppFile(const std::string& name = "Vexlo") const {
        return Company() / (name + ".reg");
    }

private:
    std::filesystem::path root_;
    std::filesystem::path config_;
    std::optional<std::string> oldConfigHome_;
};

// A file that is missing or can't be opened reads as an empty string.
inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the parent directories first and replaces any earlier content.
inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace vexlo::testing
