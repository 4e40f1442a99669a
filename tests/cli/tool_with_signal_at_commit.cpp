// vexlo-extract with SIGTERM raised at one moment of the output's commit,
// for the tests of what the tool then does. The first argument names the
// moment, the others are the tool's:
//   before-commit  in the commit, just before the new file would take its
//                  place (the platform's RunBeforeCommit hook)
//   after-commit   as soon as the new file has taken its place (the rename
//                  that replaces the old file is done)
// and, with no signal, the output folder removed at the commit:
//   remove-folder-at-commit FOLDER
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <cstring>
#include <filesystem>

#include "cli/tool.h"
#include "platform/file/atomic_file.h"
#include "platform/file/atomic_file_testing.h"

namespace {

bool signalAfterCommit = false;
const char* folderToRemove = nullptr;

void RaiseTermination() { ::raise(SIGTERM); }

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folderToRemove, ignored);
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
    } else {
        return 2;
    }
    argv[used] = argv[0];
    return vexlo::cli::ToolMain(argc - used, argv + used);
}
