// The clean-up of leftover temporaries against folders of every mix of signs:
// each input describes up to 16 entries (3 bytes each), which are made in a
// fresh folder; after RemoveLeftoverTemporaries exactly those with every sign
// of a dead temporary of ours are gone (a regular file of the pattern's name,
// one link, our mark, ours, long unwritten, nobody holding a lock on it), and
// every other entry is still the one that was made. A broken rule traps.
//
// Per entry: byte 0, bits 0-2 the name (the pattern's, or one of four that
// only look like it), bits 3-4 what it is (a file, a symbolic link to a
// leftover-like file, a folder, a FIFO); byte 1 the signs (bit 0 marked,
// 1 a wrong mark, 2 a second link, 3 long unwritten, 4 locked by another
// open file, 5 another user's (as root only), 6 empty); byte 2 part of the
// name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file/temporary_names.h"

namespace {

namespace fs = std::filesystem;
using vexlo::file::kLeftoverAgeSeconds;
using vexlo::file::kTemporaryMarkAttribute;

constexpr std::size_t kEntryBytes = 3;
constexpr std::size_t kMostEntries = 16;
constexpr uid_t kNobody = 65534;

enum class Kind { File, Link, Folder, Fifo };

struct Entry {
    std::string name;
    Kind kind = Kind::File;
    bool removable = false;
    ino_t inode = 0;
};

void Check(bool holds) {
    if (!holds) __builtin_trap();
}

std::string NameFor(unsigned choice, unsigned letter, std::size_t index) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string six{kLetters[letter % 62],
                    'q',
                    static_cast<char>('0' + index / 10),
                    static_cast<char>('0' + index % 10),
                    'z',
                    'z'};
    switch (choice % 5) {
        case 0:
        case 1:
            return ".vexlo-" + six;  // the pattern's
        case 2:
            return ".vexlo-" + six.substr(0, 4) + "-" + six.substr(5);  // not a letter
        case 3:
            return ".vexlo-" + six + "x";  // one too long
        default:
            return "vexlo-" + six + "x";  // no dot
    }
}

void MakeFile(const std::string& path, bool empty, bool marked, bool wrongMark, bool old) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    Check(fd >= 0);
    if (!empty) Check(::write(fd, "RIFF", 4) == 4);
    if (marked) {
        const char* value = wrongMark ? "other" : "vexlo";
        // A file system without user attributes leaves every file unmarked.
        if (::fsetxattr(fd, kTemporaryMarkAttribute, value, 5, 0) != 0) {}
    }
    ::close(fd);
    if (old) {
        struct timespec times[2] = {};
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - 2 * kLeftoverAgeSeconds;
        Check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0);
    }
}

bool Marked(const std::string& path) {
    char value[8] = {};
    return ::getxattr(path.c_str(), kTemporaryMarkAttribute, value, sizeof value) == 5 &&
           std::string(value, 5) == "vexlo";
}

ino_t InodeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char pattern[] = "/tmp/vexlo-leftover-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 0;
    const std::string folder = pattern;
    const bool root = ::geteuid() == 0;
    std::vector<Entry> entries;
    std::vector<int> held;
    for (std::size_t i = 0; i < kMostEntries && (i + 1) * kEntryBytes <= size; ++i) {
        const std::uint8_t* e = data + i * kEntryBytes;
        Entry entry;
        entry.name = NameFor(e[0] & 7, e[2], i);
        entry.kind = static_cast<Kind>((e[0] >> 3) & 3);
        const bool marked = e[1] & 1, wrongMark = e[1] & 2, secondLink = e[1] & 4;
        const bool old = e[1] & 8, locked = e[1] & 16, otherOwner = root && (e[1] & 32);
        const bool empty = e[1] & 64;
        const std::string path = folder + "/" + entry.name;
        switch (entry.kind) {
            case Kind::File:
                MakeFile(path, empty, marked, wrongMark, old);
                if (secondLink) Check(::link(path.c_str(), (path + ".link").c_str()) == 0);
                if (otherOwner) Check(::chown(path.c_str(), kNobody, kNobody) == 0);
                if (locked) {
                    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                    struct flock lock {};
                    lock.l_type = F_WRLCK;
                    lock.l_whence = SEEK_SET;
                    Check(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0);
                    held.push_back(fd);
                }
                break;
            case Kind::Link:
                MakeFile(path + ".target", empty, true, false, true);
                Check(::symlink((entry.name + ".target").c_str(), path.c_str()) == 0);
                break;
            case Kind::Folder:
                Check(::mkdir(path.c_str(), 0700) == 0);
                break;
            case Kind::Fifo:
                Check(::mkfifo(path.c_str(), 0600) == 0);
                break;
        }
        // A hard link made after the last write leaves the time of last write as it was.
        entry.removable = entry.kind == Kind::File && vexlo::file::IsTemporaryName(entry.name) &&
                          marked && !wrongMark && Marked(path) && !secondLink && old && !locked &&
                          !otherOwner;
        entry.inode = InodeOf(path);
        entries.push_back(entry);
    }

    const int directoryFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Check(directoryFd >= 0);
    vexlo::file::RemoveLeftoverTemporaries(directoryFd);
    ::close(directoryFd);

    for (const Entry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        const ino_t now = InodeOf(path);
        if (entry.removable ? now != 0 : now != entry.inode) {
            std::fprintf(
                stderr, "%s: %s\n", entry.name.c_str(),
                entry.removable ? "a dead leftover of ours stayed" : "was removed or changed");
            __builtin_trap();
        }
        if (entry.kind == Kind::Link) Check(InodeOf(path + ".target") != 0);
    }
    for (const int fd : held) ::close(fd);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
