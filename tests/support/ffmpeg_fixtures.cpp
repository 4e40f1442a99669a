/*
 * Builds media files with ffmpeg once and reuses them, and gives tests scratch directories and
 * whole-file byte access. A fixture is written under a partial name and renamed when ffmpeg
 * succeeds, so a file under the final name counts as finished.
 */
#include "tests/support/ffmpeg_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vexlo::test {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

int RunCommand(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    if (status == -1) return -1;
    // Exit code 3 returns 3; death by a signal returns a flat 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::filesystem::path MakeFixture(const std::string& name, const std::string& arguments) {
    const std::filesystem::path target = std::filesystem::path(VEXLO_FIXTURE_DIR) / name;
    // The name alone is the cache key: changed arguments take effect only once the old file is
    // deleted.
    if (std::filesystem::exists(target)) return target;
    std::filesystem::create_directories(target.parent_path());
    // The process id keeps parallel test runs apart, and the extension stays last because ffmpeg
    // picks the container from it: a.avi in process 42 becomes .a.avi.42.partial.avi.
    const std::filesystem::path partial =
        target.parent_path() /
        ("." + name + "." + std::to_string(::getpid()) + ".partial" + target.extension().string());
    // The shell splits `arguments` into options, so callers quote any paths in it themselves.
    const std::string command = std::string(VEXLO_FFMPEG) +
                                " -y -hide_banner -loglevel error -nostdin " + arguments + " " +
                                ShellQuote(partial.string());
    if (RunCommand(command) != 0) {
        std::filesystem::remove(partial);
        throw std::runtime_error("ffmpeg failed: " + command);
    }
    std::filesystem::rename(partial, target);
    return target;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have dropped its own rights to the directory, which would block deleting its
    // entries.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<unsigned char> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vexlo::test
