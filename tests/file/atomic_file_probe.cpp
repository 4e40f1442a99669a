// Run by the file tests, often as another user: copies standard input into
// an AtomicFile at TARGET, chunk by chunk as it arrives, and commits it.
//
//   vexlo_atomic_file_probe [--named] TARGET
//
// Prints how the file was written ("unnamed", "named", "in-place", "device") as soon as
// it is open. Exit status 0 written, 3 refused at Create, 4 a later failure.
// Termination signals are handled as in the programs.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "platform/file/atomic_file.h"
#include "platform/file/atomic_file_testing.h"
#include "platform/file/termination.h"

int main(int argc, char** argv) {
    using vexlo::file::AtomicFile;
    vexlo::file::InstallTerminationHandling();
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--named") == 0) {
        vexlo::file::UseNamedTemporariesOnly(true);
        first = 2;
    }
    if (argc != first + 1) return 2;
    auto file = AtomicFile::Create(argv[first], AtomicFile::Sync::WhenReplacing);
    if (!file) return 3;
    const char* method = file->method() == AtomicFile::Method::UnnamedTemporary ? "unnamed"
                         : file->method() == AtomicFile::Method::NamedTemporary ? "named"
                         : file->method() == AtomicFile::Method::Device         ? "device"
                                                                                : "in-place";
    std::printf("%s\n", method);
    std::fflush(stdout);
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) return 4;
        if (!file->Write(std::as_bytes(std::span(buffer, static_cast<std::size_t>(count)))))
            return 4;
    }
    return file->Commit() ? 0 : 4;
}
