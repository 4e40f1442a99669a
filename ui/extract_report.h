// What the boxes of the Extract command say beneath their message (the
// informative text in view, the details behind 「詳細を表示...」): why an
// extraction failed, in words for the user naming the file it is about, with
// the platform's technical line as the details; after a success over
// tolerated damage, how much audio was written and what the damage was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/file/output_check.h"
#include "platform/framework/wnd.h"

namespace vexlo::ui {

// The two files of one extraction, for the reasons that name one.
struct ExtractionFiles {
    std::string aviPath;
    std::string wavePath;
    file::ExistingOutput output = file::ExistingOutput::Nothing;  // what stands at wavePath
};

// The reason for the user (chosen by error->reason, or by its category where
// the failing code named no reason) in view; "技術情報: " and
// Describe(*error) as the details. Without an error only a general line.
[[nodiscard]] fw::BoxNotes FailureNotes(const PlatformError* error, const ExtractionFiles& files);

// The length the input claims for audio of which `writtenSeconds` were
// written, when the reader's notes say the file is cut off: the written
// length scaled by the bytes its containers declare against the bytes the
// file holds. Nothing when the notes tell of no cut.
[[nodiscard]] std::optional<double> ClaimedSeconds(double writtenSeconds,
                                                   const std::vector<std::string>& warnings);

// After a success: nothing without warnings. Otherwise, in view, how much
// audio was written (against what the file claims, when it is cut off) and
// one line per kind of damage, the common ones of the AVI reader in Japanese
// and any other as it is; the notes as they are under "技術情報:" as the
// details.
[[nodiscard]] fw::BoxNotes DamageNotes(const std::vector<std::string>& warnings,
                                       std::optional<double> writtenSeconds);

}  // namespace vexlo::ui
