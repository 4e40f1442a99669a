// Whether two paths name one file.
#pragma once

namespace vexlo::file {

// True when both paths name one existing file, by identity (device and inode),
// so hard links, symbolic links and different spellings of one path all
// count. False when either cannot be looked up.
[[nodiscard]] bool IsSameFile(const char* pathA, const char* pathB);

}  // namespace vexlo::file
