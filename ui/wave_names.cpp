/*
 * Derives the path of the WAVE file from that of the AVI file, by plain path arithmetic: whether a
 * file exists is told by the caller.
 */
#include "ui/wave_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vexlo::ui {
namespace {

bool IsWaveName(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // tolower needs an unsigned value; a negative char from a non-ASCII name would be undefined
    // behaviour.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".wav";
}

}  // namespace

std::string ProposedWavePath(std::string_view aviPath) {
    // An empty path would otherwise become ".wav".
    if (aviPath.empty()) return {};
    std::filesystem::path path(aviPath);
    return path.replace_extension(".wav").string();
}

std::string WaveAfterNewAvi(std::string_view oldAvi, std::string_view newAvi, std::string_view wave,
                            bool waveExists) {
    const bool chosenByHand = !wave.empty() && wave != ProposedWavePath(oldAvi);
    std::string proposal = ProposedWavePath(newAvi);
    if (chosenByHand) {
        // A name chosen by hand stays while no file stands there; otherwise only its folder is
        // kept.
        if (!waveExists) return std::string(wave);
        proposal = WaveInFolder(std::filesystem::path(wave).parent_path().string(), newAvi);
    }
    // An input ending in ".wav" would be proposed as its own output.
    if (proposal == newAvi) return std::string(wave);
    return proposal;
}

std::string WaveForDroppedFile(std::string_view path) {
    const std::filesystem::path dropped(path);
    return IsWaveName(dropped) ? std::string(path) : ProposedWavePath(path);
}

std::string WaveInFolder(std::string_view folder, std::string_view aviPath) {
    const std::filesystem::path name = std::filesystem::path(aviPath).filename();
    // Appending "" adds a trailing separator, so "/out" becomes "/out/" even without a file name.
    const std::filesystem::path place = std::filesystem::path(folder) / "";
    if (name.empty()) return place.string();
    return (place / name).replace_extension(".wav").string();
}

}  // namespace vexlo::ui
