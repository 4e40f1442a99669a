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
    Cancelled,    // the user (or a signal) asked the work to stop
};

// What a user can act on, where the failing code knows it. The front ends
// turn it into words of their own (the dialog in Japanese); the message stays
// the technical line beneath.
enum class ErrorReason {
    Unspecified,
    NotAnAviFile,         // the input is no RIFF AVI file at all
    NoAudioTrack,         // an AVI file without an audio stream
    NoSuchTrack,          // fewer audio tracks than asked for; value: how many there are
    InputUnreadable,      // missing, no permission, an I/O error while reading
    InputNotRegularFile,  // a FIFO, a device, a folder
    IndexMissing,         // a film whose index never arrived (an MP4 cut before its moov)
    DamagedAudio,         // the audio data cannot be decoded
    NoDecoder,            // a codec the platform has no decoder for
    ResultTooLarge,       // the result does not fit a WAVE file; value: seconds that fit
    OutputRefused,        // the output cannot be created or replaced there
    OutputIsInput,        // the output names the input file
    OutputChanged,        // another program made or replaced the output while the work ran
    DiskFull,             // no space left; found before the work: value the bytes needed,
                          // limit the bytes free
    OutOfMemory,
    Cancelled,
};

struct PlatformError {
    ErrorCategory category = ErrorCategory::Internal;
    std::optional<std::uint64_t> byteOffset;  // where in the input, when known
    std::string message;
    ErrorReason reason = ErrorReason::Unspecified;
    std::int64_t reasonValue = 0;  // see ErrorReason; 0 when it has none
    std::int64_t reasonLimit = 0;  // see ErrorReason; 0 when it has none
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
