// Real AVI files made with the ffmpeg command line, cached in the build tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexlo::test {

// Runs `ffmpeg -y -hide_banner -loglevel error <arguments> <fixture dir>/<name>`
// unless that file already exists, and returns its path. The file is written
// under a temporary name first, so an interrupted run never leaves a partial
// fixture behind. Throws std::runtime_error when ffmpeg fails.
std::filesystem::path MakeFixture(const std::string& name, const std::string& arguments);

// Runs a shell command line built by a test; returns its exit status.
int RunCommand(const std::string& commandLine);

// A fresh, empty directory for one test, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);

// Quotes a path for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace vexlo::test
