// A scripted stand-in for the AVI file services and global memory, linked into
// the engine's tests in place of the real ones. It serves one source stream
// from bytes the test gives, makes "converted" streams that deliver a byte
// pattern in the requested format, records every call in order, can make any
// call fail, and counts what is left open.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/avi/avifile.h"

namespace vexlo::test {

struct ScriptedAviServices {
    // The source stream.
    std::vector<unsigned char> sourceFormat;
    std::vector<unsigned char> sourceData;
    LONG sourceStart = 0;
    LONG sourceLength = 0;  // samples; the size query reports sourceData's size

    // Samples a converting stream reports for its target format.
    LONG convertedLength = 0;

    // Calls that fail, by name as recorded: "AVIStreamOpenFromFileA",
    // "AVIStreamReadFormat", "AVIStreamRead", "GlobalAlloc", "GlobalLock",
    // "AVIMakeStreamFromClipboard", "AVIMakeCompressedStream". A name with
    // "#n" appended fails only its n-th call (1-based), e.g. "AVIStreamRead#3".
    std::set<std::string> failing;
    // Size queries (reads without a buffer) that fail, so the engine falls back.
    bool sizeQueriesFail = false;

    // What happened.
    std::vector<std::string> calls;
    int initCount = 0;
    int exitCount = 0;
    int openStreams = 0;
    int liveBlocks = 0;
    int lockedBlocks = 0;
    std::vector<WAVEFORMATEX> conversionTargets;
    std::vector<std::vector<unsigned char>> images;  // each image as handed over

    void Reset();
};

ScriptedAviServices& Scripted();

// The bytes a converted stream delivers: byte i of the output is (i * 7 + 3) & 0xFF.
unsigned char ConvertedByte(std::size_t index);

}  // namespace vexlo::test
