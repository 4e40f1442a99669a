// What the result boxes of the Extract command say beneath their message
// (the boxes' detailed text): why an extraction failed, in words for the
// user, with the platform's technical line below; after a success, the damage
// in the input that was tolerated.
#pragma once

#include <string>
#include <vector>

#include "platform/base/platform_error.h"

namespace vexlo::ui {

// The reason for the user (chosen by error->reason, or by its category where
// the failing code named no reason), then "技術情報: " and Describe(*error).
// Without an error only a general line.
[[nodiscard]] std::string FailureDetails(const PlatformError* error);

// One line per warning: the common ones of the AVI reader in Japanese, any
// other as it is; then the original lines under "技術情報:". "" without
// warnings.
[[nodiscard]] std::string WarningDetails(const std::vector<std::string>& warnings);

}  // namespace vexlo::ui
