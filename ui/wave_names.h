// The WAVE file a new input suggests, so that the output field never keeps
// the name of a file the user did not mean to replace: a film dropped on the
// dialog, or opened with the program from a file manager, proposes its own
// name with ".wav" beside it; a file or folder dropped on the WAVE field
// becomes a WAVE name there. Plain text work on paths; nothing is looked up
// on the disk.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::ui {

// `<folder>/<name>.wav` for the input `<folder>/<name>.<extension>` (any
// extension, or none); "" for "".
[[nodiscard]] std::string ProposedWavePath(std::string_view aviPath);

// What the WAVE field holds once `newAvi` takes the place of `oldAvi` in the
// AVI field (a drop, "Open with"): the proposal for `newAvi` when the field
// is empty or still holds the proposal for `oldAvi` (the user never chose
// it). A name the user chose is kept while its file does not exist yet
// (`waveExists`: the caller looks); once it does, it is most likely the file
// written for the last film, which Enter would silently replace, so the new
// film's name is proposed in that file's folder, the place the user chose.
// A proposal that would name the input itself is not made.
[[nodiscard]] std::string WaveAfterNewAvi(std::string_view oldAvi, std::string_view newAvi,
                                          std::string_view wave, bool waveExists);

// A file dropped on the WAVE field: itself when its name ends in ".wav" (in
// any case), otherwise `<folder>/<name>.wav` beside it.
[[nodiscard]] std::string WaveForDroppedFile(std::string_view path);

// A folder dropped on the WAVE field: `<folder>/<name>.wav` with the name of
// the AVI field's file, or `<folder>/` for the user to finish when that field
// names no file.
[[nodiscard]] std::string WaveInFolder(std::string_view folder, std::string_view aviPath);

}  // namespace vexlo::ui
