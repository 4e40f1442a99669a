/*
 * Looks both paths up with stat, which follows symbolic links, and compares device and inode
 * numbers.
 */
#include "platform/file/same_file.h"

#include <sys/stat.h>

namespace vexlo::file {

bool IsSameFile(const char* pathA, const char* pathB) {
    struct stat a {};
    struct stat b {};
    if (::stat(pathA, &a) != 0 || ::stat(pathB, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace vexlo::file
