// vexlo-extract with SIGTERM raised at one moment of the output's commit,
// for the tests of what the tool then does. The first argument names the
// moment, the others are the tool's:
//   before-commit  in the commit, just before the new file would take its
//                  place (the platform's RunBeforeCommit hook)
//   after-commit   as soon as the new file has taken its place (the rename
//                  that replaces the old file is done)
// and, with no signal:
//   remove-folder-at-commit FOLDER   the output folder removed at the commit
//   replace-output-at-commit FILE    another program's file put in FILE's
//                                    place at the commit (written beside it,
//                                    then renamed over it)
//   shrink-input-after-first-block INPUT
//                                    INPUT cut to 60 % once the first block of
//                                    samples has gone to standard output
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "cli/tool.h"
#include "platform/file/atomic_file.h"
#include "platform/file/atomic_file_testing.h"

namespace {

bool signalAfterCommit = false;
const char* folderToRemove = nullptr;
const char* fileToReplace = nullptr;
const char* inputToShrink = nullptr;
// Bytes of standard output after which the input is cut: the header and
// the first block of a copy (32 MiB).
constexpr long long kFirstBlockBytes = 44 + (32ll << 20);

void RaiseTermination() { ::raise(SIGTERM); }

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folderToRemove, ignored);
}

void ReplaceOutput() {
    const std::string beside = std::string(fileToReplace) + ".other";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "t\n", 2) != 2 || ::close(fd) != 0) ::_exit(90);
    if (::rename(beside.c_str(), fileToReplace) != 0) ::_exit(91);
}

// Whether `fd` writes where standard output does (the tool may write
// through a descriptor of its own).
bool IsStandardOutput(int fd) {
    struct stat of {};
    struct stat out {};
    return ::fstat(fd, &of) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && of.st_dev == out.st_dev &&
           of.st_ino == out.st_ino;
}

}  // namespace

// The tool's renameat: the real one, then the signal. The handler runs
// before the call returns to the commit.
extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0 && signalAfterCommit) RaiseTermination();
    return result;
}

// The tool's write: the real one, counting what reaches standard output.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    static long long written = 0;
    const ssize_t result = real(fd, bytes, count);
    if (inputToShrink != nullptr && result > 0 && fd != STDERR_FILENO && IsStandardOutput(fd)) {
        written += result;
        if (written >= kFirstBlockBytes) {
            std::error_code ignored;
            std::filesystem::resize_file(
                inputToShrink, std::filesystem::file_size(inputToShrink, ignored) * 6 / 10,
                ignored);
            inputToShrink = nullptr;
        }
    }
    return result;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int used = 1;
    if (std::strcmp(argv[1], "before-commit") == 0) {
        vexlo::file::RunBeforeCommit(RaiseTermination);
    } else if (std::strcmp(argv[1], "after-commit") == 0) {
        signalAfterCommit = true;
    } else if (std::strcmp(argv[1], "remove-folder-at-commit") == 0 && argc > 2) {
        folderToRemove = argv[2];
        vexlo::file::RunBeforeCommit(RemoveFolder);
        used = 2;
    } else if (std::strcmp(argv[1], "replace-output-at-commit") == 0 && argc > 2) {
        fileToReplace = argv[2];
        vexlo::file::RunBeforeCommit(ReplaceOutput);
        used = 2;
    } else if (std::strcmp(argv[1], "shrink-input-after-first-block") == 0 && argc > 2) {
        inputToShrink = argv[2];
        used = 2;
    } else {
        return 2;
    }
    argv[used] = argv[0];
    return vexlo::cli::ToolMain(argc - used, argv + used);
}
