// How a conversion of a whole track is cut into pieces that can be converted
// apart: pure arithmetic over the source's layout, for the converting stream
// (converting_stream.cpp), which runs the pieces on threads or one after
// another and gives the same bytes either way. It is for this room's .cpp
// files and their tests only.
//
// The pieces depend on the track and the target alone, never on the number
// of threads or on how the stream is read: each piece decodes its own input
// bytes from a fresh decoder and writes its own stretch of the output, so
// the bytes a read delivers are the same whichever reads, in whatever order
// and on however many cores, produced them. A piece is short enough to be
// held while it streams (some 20 seconds of 2/16/48000, at most
// kPieceOutputBytes of output) and long enough that the warm-up before it
// costs little.
//
// Each piece decodes a little more than its own stretch, so that the decoder
// and the resampler see the neighbourhood they see in one run:
// - framed audio at the target's rate (MPEG audio, AC-3, DTS): a few packets
//   before (the MP3 bit reservoir, the transform overlap) and one after (a
//   decoder that holds a frame back); its frames are placed by the positions
//   their packets were numbered with;
// - framed audio that is resampled, and PCM-like audio: a quarter second
//   before and after, the cuts on input frames where the rate ratio gives a
//   whole output frame, so that every piece's output starts on the frame a
//   single run would give there.
//
// A plan of fewer than two pieces means "do not cut": the track is converted
// in one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vexlo::codec {

// A piece's output at most this large, so that the pieces under way and
// those waiting to be read hold a bounded amount of memory.
constexpr std::size_t kPieceOutputBytes = std::size_t{4} << 20;
// ... and at most this long (it is reached at low rates and 8 bits only).
constexpr std::int64_t kPieceSeconds = 30;
// Tracks shorter than two pieces of at least this length are not cut.
constexpr std::int64_t kMinPieceSeconds = 4;

// What every plan needs to know of the conversion.
struct PlanInputs {
    std::uint64_t sourceBytes = 0;     // the source's data bytes
    std::int64_t outputFrames = 0;     // the stream's settled length
    std::size_t outputFrameBytes = 1;  // the target's block align
    std::int64_t inRate = 0;           // the source's frames per second
    std::int64_t outRate = 0;          // the target's frames per second
};

// Framed sources: where each packet begins in the data, and how many source
// frames come before it (both ascending, one entry per packet).
struct PacketLayout {
    std::span<const std::int64_t> offsets;
    std::span<const std::int64_t> firstFrames;
    std::size_t warmUpPackets = 2;  // packets decoded before a piece's own
};

struct PiecePlan {
    std::uint64_t inputBegin = 0;  // data bytes the piece decodes
    std::uint64_t inputEnd = 0;
    std::int64_t firstOutputFrame = 0;  // where its stretch begins in the output
    std::int64_t skipFrames = 0;        // output of the warm-up, dropped
    std::int64_t keepFrames = 0;        // its stretch
    // Framed audio placed by position: the first packet decoded, and the
    // source frame the piece's stretch begins at.
    bool byPosition = false;
    std::size_t firstPacket = 0;
    std::int64_t firstFrame = 0;
    // Data bytes that no other piece reads: the piece may give them back.
    std::uint64_t ownBegin = 0;
    std::uint64_t ownEnd = 0;
};

// Framed audio decoded at the target's rate.
[[nodiscard]] std::vector<PiecePlan> PlanFramedPieces(const PlanInputs& inputs,
                                                      const PacketLayout& packets);

// Framed audio at one rate, resampled to the target's.
[[nodiscard]] std::vector<PiecePlan> PlanResampledFramedPieces(const PlanInputs& inputs,
                                                               const PacketLayout& packets);

// PCM-like audio: `sourceFrames` frames of `unitBytes` bytes each.
[[nodiscard]] std::vector<PiecePlan> PlanPcmPieces(const PlanInputs& inputs,
                                                   std::int64_t sourceFrames,
                                                   std::size_t unitBytes);

// Output frames a piece should hold: some 20 seconds, within kPieceOutputBytes
// and kPieceSeconds, at least one.
[[nodiscard]] std::int64_t PieceOutputFrames(const PlanInputs& inputs);

// Input frames that give a whole number of output frames: the cuts of
// resampled pieces are multiples of this.
[[nodiscard]] std::int64_t InputRatePeriod(std::int64_t inRate, std::int64_t outRate);

// The piece of `plan` whose stretch holds output frame `frame`, or plan.size().
[[nodiscard]] std::size_t PieceOfFrame(std::span<const PiecePlan> plan, std::int64_t frame);

}  // namespace vexlo::codec
