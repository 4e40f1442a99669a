// The names in a folder, for tests that check what a write left there.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace vexlo::test {

inline std::set<std::string> FolderEntries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace vexlo::test
