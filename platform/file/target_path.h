// The file that a write through a path reaches, found without opening
// anything: symbolic links in the last place followed as the kernel follows
// them (relative ones from their own folder, at most 40 of them, the
// fs.protected_symlinks rule of sticky folders kept), the last link's target
// whether it exists yet or not.
//
// A link of /proc names an open descriptor, not a place in a folder:
// /dev/stdout, /dev/fd/3 and /proc/self/fd/3 name a file someone else
// opened, which is written where that descriptor points and never replaced
// or emptied. When it is one of this process's own descriptors, its number
// is told, so that the writer can write through it as it is (its offset, its
// append mode).
#pragma once

#include <optional>
#include <string>

namespace vexlo::file {

struct TargetPath {
    std::string resolved;              // the file that is written
    bool descriptorLink = false;       // reached through a descriptor link of /proc
    std::optional<int> ownDescriptor;  // that descriptor, when it is this process's
};

// Failure: nothing, errno ELOOP for a loop of links, or EACCES for a link
// that the kernel would refuse to follow (another user's link in a sticky
// folder that everybody may write, where fs.protected_symlinks is set).
[[nodiscard]] std::optional<TargetPath> FollowTarget(const std::string& path);

// The folder part of a path ("." for a bare name) and its last name.
[[nodiscard]] std::string ParentOf(const std::string& path);
[[nodiscard]] std::string NameOf(const std::string& path);

}  // namespace vexlo::file
