// The detail of the last failure inside the platform layer. The AVI file
// services report plain result codes, as their callers expect; what went wrong
// and where in the file is kept here so that the command-line tool can tell
// the user ("truncated at byte 0x1a2b3c").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexlo {

enum class ErrorCategory {
    Io,           // the file system refused or a read came back short
    Format,       // the bytes do not form what they claim to be
    Unsupported,  // a valid file that the platform has no means to handle
    Memory,       // an allocation the input justifies could not be made
    Internal,     // a library call failed for a reason of its own
};

struct PlatformError {
    ErrorCategory category = ErrorCategory::Internal;
    std::optional<std::uint64_t> byteOffset;  // where in the input, when known
    std::string message;
};

// "format error at byte 0x47: strf is shorter than 14 bytes"
[[nodiscard]] std::string Describe(const PlatformError& error);

// The last failure recorded on this thread, if any.
[[nodiscard]] const PlatformError* LastPlatformError();
void SetLastPlatformError(PlatformError error);
void ClearLastPlatformError();

// Damage that was tolerated rather than failed on ("the file is cut off at
// byte 0x..."), collected for whoever can tell the user. Successful calls
// add to the list; nothing ever reads it but its taker.
void AddPlatformWarning(std::string warning);
[[nodiscard]] std::vector<std::string> TakePlatformWarnings();

// Convenience for the common case of recording and returning a code.
template <typename Code>
Code Fail(Code code, ErrorCategory category, std::string message,
          std::optional<std::uint64_t> byteOffset = std::nullopt) {
    SetLastPlatformError(PlatformError{category, byteOffset, std::move(message)});
    return code;
}

}  // namespace vexlo
