// The words a failure is told in on the command line: what the user can act
// on first, then the platform's detail with the byte offset where it helps.
#pragma once

#include <string>

#include "platform/base/platform_error.h"

namespace vexlo::cli {

// "the file has only 1 audio track", "not an AVI file (format error at byte
// 0x0: ...)".
[[nodiscard]] std::string DescribeFailure(const PlatformError& error);

// The enum's name, for JSON ("NoSuchTrack"); "" for Unspecified.
[[nodiscard]] const char* ReasonName(ErrorReason reason);

}  // namespace vexlo::cli
