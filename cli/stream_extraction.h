// One extraction as the command-line tool runs it: the track read, converted
// and written in bounded blocks, in order, while the next blocks are read and
// converted, so that memory does not grow with the track and the output
// begins at once.
//
// It reads the engine's own chain of stages (engine/stage_chain.h: the AVI
// file's audio stream, the first conversion stage and, where that is not yet
// the request, the second, PCM in the requested format taken as it is with
// its block fields mended), each stage a converting stream straight over the
// one before it (whose bytes are the same however it is read), and writes
// the engine's header before the samples. So the file is the dialog's byte for
// byte wherever both succeed. What differs: no track or result is held
// whole, so results beyond the engine's 2 GiB are written (RF64 where a RIFF
// header cannot count them, wave_header.h), and sources beyond 2 GiB read;
// and the header is written first, from the length the streams settle
// before any audio is read.
//
// A track that turns out shorter while it is read (the input file shrank):
// what was read is kept, with a warning. A file gets its header's sizes
// corrected at the end; standard output (and a device or pipe named as the
// output), whose header is already on its way, gets silence up to the length
// the header announced, since a reader that trusts the header would
// otherwise wait for bytes that never come or take the next file's for
// these. Any other failure of a read fails the extraction, as in the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/stdout_target.h"
#include "cli/wave_header.h"
#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"

namespace vexlo::cli {

struct StreamRequest {
    std::string input;
    std::string output;      // ignored when writing to standard output
    std::int32_t track = 0;  // 0-based among the file's audio tracks
    std::int32_t channels = 2;
    std::int32_t bitsPerSample = 16;
    std::int32_t samplesPerSec = 44100;
    Rf64Mode rf64 = Rf64Mode::Auto;
    bool leadingSilence = true;  // a film track that starts late begins with silence
};

// For tests: called on the writing thread after each block of samples is
// written, with the sample bytes written so far.
using AfterBlockHook = std::function<void(std::uint64_t bytesWritten)>;

// Runs the extraction with `monitor` installed on the calling thread, which
// writes; the monitor's Writing phase counts the output's bytes. `standardOutput`:
// write there instead of to request.output. As the engine does: true when the
// output is complete; else the failure is in LastPlatformError(), and damage
// that was got over is among the platform's warnings (CollectExtraction in
// engine/extraction_outcome.h takes both). The engine's two message boxes are
// shown where the engine shows them (no audio stream; an output that cannot
// be opened), through the message-box handler. `samplesWritten` (may be null)
// gets the sample bytes written, padding included; `silenceBytes` (may be
// null) the bytes of silence that stand for audio the input lost.
[[nodiscard]] bool StreamExtraction(const StreamRequest& request, WorkMonitor& monitor,
                                    StdoutTarget* standardOutput,
                                    const AfterBlockHook& afterBlock = {},
                                    std::uint64_t* samplesWritten = nullptr,
                                    std::uint64_t* silenceBytes = nullptr);

}  // namespace vexlo::cli
