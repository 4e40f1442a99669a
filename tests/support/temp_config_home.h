// A configuration directory of its own for one test: XDG_CONFIG_HOME points
// into a fresh temporary directory (which does not exist yet, so that the
// first write has to create it) and is put back afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/ffmpeg_fixtures.h"

namespace vexlo::test {

class TempConfigHome {
public:
    TempConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome_ = old;
        SetConfigHome(Root() / "config");
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;
    ~TempConfigHome() {
        if (oldConfigHome_) {
            setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        // A test may have made a directory read-only; the scratch directory
        // can only be removed when every directory in it is writable again.
        std::error_code ignored;
        for (auto& entry : std::filesystem::recursive_directory_iterator(Root(), ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
            }
        }
    }

    void SetConfigHome(const std::filesystem::path& path) {
        config_ = path;
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }

    // A scratch directory; the configuration directory is inside it.
    [[nodiscard]] const std::filesystem::path& Root() const { return scratch_.path(); }
    [[nodiscard]] const std::filesystem::path& Config() const { return config_; }
    [[nodiscard]] std::filesystem::path Company() const { return config_ / "Tembrix"; }
    [[nodiscard]] std::filesystem::path AppFile(const std::string& name = "Vexlo") const {
        return Company() / (name + ".reg");
    }

private:
    vexlo::test::TempDir scratch_;
    std::filesystem::path config_;
    std::optional<std::string> oldConfigHome_;
};

inline std::string ReadText(const std::filesystem::path& path) {
    auto bytes = vexlo::test::ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

inline void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    vexlo::test::WriteFileBytes(path, {text.begin(), text.end()});
}

}  // namespace vexlo::test
