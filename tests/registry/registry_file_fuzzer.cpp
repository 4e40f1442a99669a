// libFuzzer target for the REGEDIT4 reader: any bytes parse without harm, and
// what they keep is written as a clean file that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/registry/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexlo::registry;
    constexpr std::string_view kPrefix = "HKEY_CURRENT_USER\\software\\Tembrix\\Vexlo";
    RegistryDocument document =
        ParseRegistryFile(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string written = FormatRegistryFile(document, kPrefix);
    RegistryDocument again = ParseRegistryFile(written);
    if (again.damaged || FormatRegistryFile(again, kPrefix) != written) std::abort();
    return 0;
}
