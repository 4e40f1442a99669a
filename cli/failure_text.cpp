/*
 * Puts a PlatformError into words for the console and names its reason for JSON. DescribeFailure
 * joins two sources: the fixed sentence that ReasonWords picks by the reason, and the platform's
 * own text from Describe, with rules for when one of them is enough. ReasonName is independent of
 * both and gives the bare enumerator name. The two switches list the same reasons, so a new
 * ErrorReason needs a case in each.
 */
#include "cli/failure_text.h"

namespace vexlo::cli {

namespace {

std::string Tracks(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " audio track" : " audio tracks");
}

// The reason in words, or "" when the detail says it best.
std::string ReasonWords(const PlatformError& error) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // reason without a case; a value outside the list falls through to the empty string below.
    switch (error.reason) {
        case ErrorReason::Unspecified:
            return "";
        case ErrorReason::NotAnAviFile:
            return "not an AVI file";
        case ErrorReason::NoAudioTrack:
            return "the file has no audio track";
        case ErrorReason::NoSuchTrack:
            // Here reasonValue is the number of tracks the file has; for ResultTooLarge below it
            // is a limit in seconds.
            return "the file has only " + Tracks(error.reasonValue);
        case ErrorReason::InputUnreadable:
            return "the input cannot be read";
        case ErrorReason::InputNotRegularFile:
            return "the input is not a regular file";
        case ErrorReason::IndexMissing:
            return "the file's index is missing, so it cannot be read (a download that did not "
                   "finish?)";
        case ErrorReason::DamagedAudio:
            return "the audio data is damaged";
        case ErrorReason::NoDecoder:
            return "no decoder for this audio format";
        case ErrorReason::ResultTooLarge:
            // A value of zero or less carries no limit, and the bracket is left out; 13 would read
            // "(at most 13 seconds fit)".
            return error.reasonValue > 0 ? "the result is too large for a WAVE file (at most " +
                                               std::to_string(error.reasonValue) + " seconds fit)"
                                         : "the result is too large for a WAVE file";
        case ErrorReason::OutputRefused:
            return "the output cannot be written there";
        case ErrorReason::OutputIsInput:
            return "the output is the input file";
        case ErrorReason::OutputChanged:
            return "the output was changed by another program meanwhile";
        case ErrorReason::DiskFull:
            return "no space left on the device";
        case ErrorReason::OutOfMemory:
            return "out of memory";
        case ErrorReason::Cancelled:
            return "cancelled";
    }
    return "";
}

}  // namespace

std::string DescribeFailure(const PlatformError& error) {
    // Stopping on request is no fault: its detail adds nothing.
    if (error.category == ErrorCategory::Cancelled || error.reason == ErrorReason::Cancelled)
        return "cancelled";
    const std::string words = ReasonWords(error);
    const std::string detail = Describe(error);
    // With no sentence for the reason, the platform's text stands alone instead of in brackets
    // after nothing.
    if (words.empty()) return detail;
    // The detail adds nothing when it only repeats the words.
    if (error.message == words || (error.reason == ErrorReason::NoSuchTrack && !error.byteOffset))
        return words;
    return words + " (" + detail + ")";
}

// The strings are literals, so the pointer stays valid for the whole run. InfoJson writes them as
// the "reason" key, so a renamed enumerator should keep its old string here.
const char* ReasonName(ErrorReason reason) {
    switch (reason) {
        case ErrorReason::Unspecified:
            return "";
        case ErrorReason::NotAnAviFile:
            return "NotAnAviFile";
        case ErrorReason::NoAudioTrack:
            return "NoAudioTrack";
        case ErrorReason::NoSuchTrack:
            return "NoSuchTrack";
        case ErrorReason::InputUnreadable:
            return "InputUnreadable";
        case ErrorReason::InputNotRegularFile:
            return "InputNotRegularFile";
        case ErrorReason::IndexMissing:
            return "IndexMissing";
        case ErrorReason::DamagedAudio:
            return "DamagedAudio";
        case ErrorReason::NoDecoder:
            return "NoDecoder";
        case ErrorReason::ResultTooLarge:
            return "ResultTooLarge";
        case ErrorReason::OutputRefused:
            return "OutputRefused";
        case ErrorReason::OutputIsInput:
            return "OutputIsInput";
        case ErrorReason::OutputChanged:
            return "OutputChanged";
        case ErrorReason::DiskFull:
            return "DiskFull";
        case ErrorReason::OutOfMemory:
            return "OutOfMemory";
        case ErrorReason::Cancelled:
            return "Cancelled";
    }
    return "";
}

}  // namespace vexlo::cli
