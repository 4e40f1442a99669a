/*
 * Lists the audio tracks of an AVI file by parsing the source once per track. The first parse
 * decides whether there is a listing at all, and also supplies the container facts and the number
 * of tracks to go through. A later track that fails becomes an entry with a warning and does not
 * end the listing. Failures travel in the returned value.
 */
#include "platform/avi/avi_file_info.h"

#include <cerrno>
#include <new>

#include "platform/avi/byte_source.h"
#include "platform/base/byte_reader.h"

namespace vexlo {
namespace {

AviAudioTrackInfo DescribeTrack(const AviAudioTrack& track) {
    AviAudioTrackInfo info;
    info.number = track.audioNumber + 1;
    info.streamNumber = track.streamNumber;
    // The reads must keep this order, since each one advances the reader. The first five fields
    // take 14 bytes, so a format of just that size leaves bitsPerSample at 0.
    ByteReader format(track.format);  // at least 14 bytes
    info.formatTag = format.u16().value_or(0);
    info.channels = format.u16().value_or(0);
    info.samplesPerSecond = format.u32().value_or(0);
    info.averageBytesPerSecond = format.u32().value_or(0);
    info.blockAlign = format.u16().value_or(0);
    info.bitsPerSample = format.u16().value_or(0);
    std::uint64_t chunkBytes = 0;
    for (const AudioChunk& chunk : track.chunks) chunkBytes += chunk.byteCount;
    info.byteCount = chunkBytes;
    info.chunkCount = track.chunks.size();
    // A trailing partial sample is dropped: 10 bytes at 4 bytes a sample count as 2.
    info.lengthSamples = track.sampleBytes > 0 ? chunkBytes / track.sampleBytes : info.chunkCount;
    // The cast comes first so that the product is formed in double and cannot wrap. 1000 samples
    // at scale 1152 and rate 44100 last about 26.12 seconds.
    if (track.header.rate > 0 && track.header.scale > 0)
        info.durationSeconds =
            static_cast<double>(info.lengthSamples) * track.header.scale / track.header.rate;
    else if (info.averageBytesPerSecond > 0)
        // An interrupted recording may not have written its rate yet.
        info.durationSeconds = static_cast<double>(chunkBytes) / info.averageBytesPerSecond;
    info.index = track.chunkSource;
    // Notes before fileNoteCount concern the file and are listed there, so copying them here would
    // repeat them for each track.
    info.warnings.assign(track.notes.begin() + static_cast<std::ptrdiff_t>(track.fileNoteCount),
                         track.notes.end());
    return info;
}

}  // namespace

const char* IndexName(ChunkListSource source) {
    switch (source) {
        case ChunkListSource::OpenDmlIndex:
            return "OpenDML index";
        case ChunkListSource::LegacyIndex:
            return "idx1";
        case ChunkListSource::MoviWalk:
            return "movi walk";
    }
    return "movi walk";
}

AviFileInspection InspectAviSource(ByteSource& source) {
    try {
        auto first = ParseAviAudioTrack(source, 0);
        // A first track that cannot be opened fails the whole inspection, even if later ones could
        // be read.
        if (!first) return AviFileInspection{std::nullopt, first.error().detail};
        AviFileInfo info;
        info.container = first->file.openDml ? "OpenDML" : "AVI";
        info.riffParts = first->file.riffParts;
        info.index = first->chunkSource;
        info.warnings.assign(
            first->notes.begin(),
            first->notes.begin() + static_cast<std::ptrdiff_t>(first->fileNoteCount));
        info.audioTracks.push_back(DescribeTrack(*first));
        // Numbers are 0-based for the parser and 1-based in the listing.
        for (std::uint32_t number = 1; number < first->file.audioTracks; ++number) {
            auto track = ParseAviAudioTrack(source, number);
            if (track) {
                info.audioTracks.push_back(DescribeTrack(*track));
                continue;
            }
            // A track that cannot be opened is still listed, with the reason.
            AviAudioTrackInfo unreadable;
            unreadable.number = number + 1;
            unreadable.warnings.push_back("cannot be read: " + Describe(track.error().detail));
            info.audioTracks.push_back(std::move(unreadable));
        }
        return AviFileInspection{std::move(info), std::nullopt};
    } catch (const std::bad_alloc&) {
        return AviFileInspection{std::nullopt, PlatformError{ErrorCategory::Memory, std::nullopt,
                                                             "no memory for the AVI file's index",
                                                             ErrorReason::OutOfMemory}};
    }
}

AviFileInspection InspectAviFile(const char* path) {
    FileOpenFailure failure;
    auto source = FileByteSource::Open(path, &failure);
    if (!source) { return AviFileInspection{std::nullopt, DescribeOpenFailure(path, failure)}; }
    return InspectAviSource(*source);
}

}  // namespace vexlo
