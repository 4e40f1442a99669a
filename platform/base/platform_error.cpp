/*
 * Keeps the last failure and a list of warnings for each thread separately: a new failure replaces
 * the old one, warnings gather until taken, and what a worker thread records stays invisible to
 * the thread that started it.
 */
#include "platform/base/platform_error.h"

#include <cstdio>
#include <utility>

namespace vexlo {
namespace {

thread_local std::optional<PlatformError> lastError;
thread_local std::vector<std::string> warnings;
// Further warnings are dropped, so the earliest stay and a badly damaged input cannot grow the
// list without end.
constexpr std::size_t kMaxWarnings = 64;

const char* CategoryName(ErrorCategory category) {
    switch (category) {
        case ErrorCategory::Io:
            return "I/O error";
        case ErrorCategory::Format:
            return "format error";
        case ErrorCategory::Unsupported:
            return "unsupported";
        case ErrorCategory::Memory:
            return "out of memory";
        case ErrorCategory::Internal:
            return "internal error";
        case ErrorCategory::Cancelled:
            return "cancelled";
    }
    return "error";
}

}  // namespace

std::string Describe(const PlatformError& error) {
    std::string text = CategoryName(error.category);
    if (error.byteOffset) {
        // Room for the largest offset: 11 characters of text, 16 hex digits and the terminator
        // make 28.
        char offset[32];
        std::snprintf(offset, sizeof offset, " at byte 0x%llx",
                      static_cast<unsigned long long>(*error.byteOffset));
        text += offset;
    }
    text += ": ";
    text += error.message;
    return text;
}

// The pointer leads into this thread's record, which the next set or clear changes.
const PlatformError* LastPlatformError() { return lastError ? &*lastError : nullptr; }

void SetLastPlatformError(PlatformError error) { lastError = std::move(error); }

void ClearLastPlatformError() { lastError.reset(); }

void AddPlatformWarning(std::string warning) {
    if (warnings.size() < kMaxWarnings) warnings.push_back(std::move(warning));
}

std::vector<std::string> TakePlatformWarnings() { return std::exchange(warnings, {}); }

}  // namespace vexlo
