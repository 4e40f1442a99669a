// The cutting of a conversion into pieces: each plan as a table of tracks
// and targets, checked for what makes the pieces' output the same as one
// run's: cuts on rate periods, the warm-up before each piece, the stretches
// tiling the output with the last piece to the end.
#include "platform/codec/piece_plan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace vexlo::codec {
namespace {

// The stretches follow each other from frame 0 to the last frame, each
// within its input and small enough to stream.
void ExpectTiles(const std::vector<PiecePlan>& plan, const PlanInputs& inputs) {
    ASSERT_GE(plan.size(), 2u);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const PiecePlan& piece = plan[i];
        EXPECT_EQ(piece.firstOutputFrame, next);
        EXPECT_GT(piece.keepFrames, 0);
        EXPECT_LE(static_cast<std::size_t>(piece.keepFrames) * inputs.outputFrameBytes,
                  kPieceOutputBytes + inputs.outputFrameBytes * 4096);
        EXPECT_LT(piece.inputBegin, piece.inputEnd);
        EXPECT_LE(piece.inputEnd, inputs.sourceBytes);
        EXPECT_LE(piece.inputBegin, piece.ownBegin);
        EXPECT_LE(piece.ownBegin, piece.ownEnd);
        EXPECT_LE(piece.ownEnd, piece.inputEnd);
        // Inputs of neighbouring pieces may overlap by the warm-up, but their own ranges may not.
        // As ownEnd is at most inputEnd, beginning at or after the previous inputEnd keeps those
        // ranges apart.
        if (i > 0) { EXPECT_GE(piece.ownBegin, plan[i - 1].inputEnd); }
        EXPECT_EQ(PieceOfFrame(plan, piece.firstOutputFrame), i);
        EXPECT_EQ(PieceOfFrame(plan, piece.firstOutputFrame + piece.keepFrames - 1), i);
        next = piece.firstOutputFrame + piece.keepFrames;
    }
    EXPECT_EQ(next, inputs.outputFrames);
    EXPECT_EQ(plan.front().inputBegin, 0u);
    EXPECT_EQ(plan.back().inputEnd, inputs.sourceBytes);
    // One frame past the end belongs to no piece, and the lookup reports that as plan.size().
    EXPECT_EQ(PieceOfFrame(plan, inputs.outputFrames), plan.size());
}

PlanInputs Inputs(std::int64_t inRate, std::int64_t outRate, std::int64_t outputFrames,
                  std::size_t frameBytes, std::uint64_t sourceBytes) {
    // The braces fill PlanInputs by position in its field order, which differs from this
    // function's parameter order.
    return {sourceBytes, outputFrames, frameBytes, inRate, outRate};
}

struct PcmCase {
    const char* name;
    std::int64_t inRate;
    std::int64_t outRate;
    std::int64_t seconds;
    std::size_t unitBytes;
    std::size_t outFrameBytes;
    std::size_t pieces;  // 0: not cut
};

void PrintTo(const PcmCase& c, std::ostream* out) { *out << c.name; }

class PcmPieces : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmPieces, CutOnRatePeriodsWithAQuarterSecondEitherSide) {
    const PcmCase& c = GetParam();
    const std::int64_t sourceFrames = c.seconds * c.inRate + 17;  // not a whole period
    // Rounds to the nearest output frame: 120 seconds at 44100 plus 17 is 5292017 source frames,
    // which at 48000 comes to 5760018.503 and becomes 5760019.
    const std::int64_t outputFrames = (sourceFrames * c.outRate + c.inRate / 2) / c.inRate;
    const PlanInputs inputs = Inputs(c.inRate, c.outRate, outputFrames, c.outFrameBytes,
                                     static_cast<std::uint64_t>(sourceFrames) * c.unitBytes);
    const auto plan = PlanPcmPieces(inputs, sourceFrames, c.unitBytes);
    ASSERT_EQ(plan.size(), c.pieces);
    if (c.pieces == 0) return;
    ExpectTiles(plan, inputs);
    const std::int64_t inPeriod = InputRatePeriod(c.inRate, c.outRate);
    // Reduced by the gcd of 300, 44100 to 48000 means that 147 source frames last exactly as long
    // as 160 output frames, so only at such multiples do both sides fall on whole frames.
    const std::int64_t outPeriod = c.outRate / std::gcd(c.inRate, c.outRate);
    // With equal rates the period is 1 and the warm-up 0, so the two bounds below leave only fed
    // == first: nothing is read ahead of the stretch.
    const std::int64_t warmUp = c.inRate == c.outRate ? 0 : c.inRate / 4;
    for (std::size_t i = 1; i < plan.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const PiecePlan& piece = plan[i];
        const auto fed = static_cast<std::int64_t>(piece.inputBegin / c.unitBytes);
        // Decoding starts and the stretch begins on a rate period.
        EXPECT_EQ(fed % inPeriod, 0);
        EXPECT_EQ(piece.firstOutputFrame % outPeriod, 0);
        const std::int64_t first = piece.firstOutputFrame / outPeriod * inPeriod;
        EXPECT_EQ(piece.skipFrames, (first - fed) / inPeriod * outPeriod);
        // Together the two bounds fix the start at the last period that is at least a quarter
        // second back. For 44100 to 48000 that is 11025 frames, exactly 75 periods, so skipFrames
        // is 75 * 160 = 12000.
        EXPECT_GE(first - fed, warmUp);
        EXPECT_LT(first - fed, warmUp + inPeriod);
        EXPECT_FALSE(piece.byPosition);
    }
    EXPECT_EQ(plan.front().skipFrames, 0);
}

// The counts are written out, not computed, so a change in piece sizing shows here. The 1000 Hz
// row yields about 192 million bytes in 46 pieces, while the 8000 Hz mono row is cut in 4 at about
// 800000 bytes in all: output size alone does not decide the count.
const PcmCase kPcmCases[] = {
    {"44100 to 48000 stereo, 2 min", 44100, 48000, 120, 4, 4, 6},
    {"48000 to 44100 stereo, 1 min", 48000, 44100, 60, 4, 4, 3},
    {"same rate, channels mixed", 48000, 48000, 100, 12, 4, 5},
    {"1000 Hz to 48000", 1000, 48000, 1000, 2, 4, 46},
    {"8 bits mono 8000 Hz, long pieces", 8000, 8000, 100, 1, 1, 4},
    {"shorter than two pieces", 44100, 48000, 15, 4, 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Tracks, PcmPieces, ::testing::ValuesIn(kPcmCases));

// Packets of `frames` source frames each, `bytes` bytes each but every
// seventh one byte longer, as a variable-rate encoder makes them.
struct Packets {
    // offsets and firstFrames run in parallel, one entry per packet holding its start; the end of
    // the last packet is found only in the totals.
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> firstFrames;
    std::uint64_t totalBytes = 0;
    std::int64_t totalFrames = 0;
};

Packets MakePackets(std::size_t count, std::int64_t frames, std::int64_t bytes) {
    Packets packets;
    for (std::size_t i = 0; i < count; ++i) {
        packets.offsets.push_back(static_cast<std::int64_t>(packets.totalBytes));
        packets.firstFrames.push_back(packets.totalFrames);
        // Packet 0 already gets the extra byte, so at 1792 bytes the second packet starts at 1793
        // and the ninth at 14338. An offset computed as index times size would be wrong from the
        // second packet on.
        packets.totalBytes += static_cast<std::uint64_t>(bytes + (i % 7 == 0 ? 1 : 0));
        packets.totalFrames += frames;
    }
    return packets;
}

struct FramedCase {
    const char* name;
    std::int64_t rate;
    std::int64_t packetFrames;
    std::size_t packets;
    std::size_t warmUp;
    std::size_t pieces;  // 0: not cut
};

void PrintTo(const FramedCase& c, std::ostream* out) { *out << c.name; }

class FramedPieces : public ::testing::TestWithParam<FramedCase> {};

TEST_P(FramedPieces, CutAtPacketsPlacedByPositionWithWarmUpPackets) {
    const FramedCase& c = GetParam();
    const Packets packets = MakePackets(c.packets, c.packetFrames, 1792);
    const PlanInputs inputs = Inputs(c.rate, c.rate, packets.totalFrames, 4, packets.totalBytes);
    const auto plan = PlanFramedPieces(inputs, {packets.offsets, packets.firstFrames, c.warmUp});
    ASSERT_EQ(plan.size(), c.pieces);
    if (c.pieces == 0) return;
    ExpectTiles(plan, inputs);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const PiecePlan& piece = plan[i];
        EXPECT_TRUE(piece.byPosition);
        EXPECT_EQ(piece.firstOutputFrame % c.packetFrames, 0);  // a packet's first frame
        EXPECT_EQ(piece.firstFrame, piece.firstOutputFrame);
        const auto first = static_cast<std::size_t>(piece.firstOutputFrame / c.packetFrames);
        // The subtraction is unsigned and relies on later pieces starting at least warmUp packets
        // in; the rows that are cut have hundreds of packets to a piece.
        const std::size_t fed = i == 0 ? 0 : first - c.warmUp;
        EXPECT_EQ(piece.firstPacket, fed);
        EXPECT_EQ(piece.inputBegin, static_cast<std::uint64_t>(packets.offsets[fed]));
        // The skip covers the warm-up packets: 2 * 1536 = 3072 frames in the AC-3 row, 12 * 1152 =
        // 13824 for MP3, and 0 for the first piece.
        EXPECT_EQ(piece.skipFrames, static_cast<std::int64_t>(first - fed) * c.packetFrames);
        if (i + 1 < plan.size()) {  // one packet beyond its own
            const auto end =
                static_cast<std::size_t>(plan[i + 1].firstOutputFrame / c.packetFrames);
            // Packet `end` opens the next stretch and is fed to this piece as well. As the next
            // piece starts warmUp packets before it, neighbours share warmUp + 1 packets, 3 in the
            // AC-3 row.
            EXPECT_EQ(piece.inputEnd, static_cast<std::uint64_t>(packets.offsets[end + 1]));
        }
    }
}

const FramedCase kFramedCases[] = {
    {"AC-3 at 48000, 2 hours", 48000, 1536, 225000, 2, 330},
    {"MP3 at 44100, 3 minutes", 44100, 1152, 6891, 12, 8},
    {"AC-3, 20 seconds", 48000, 1536, 625, 2, 0},
};

INSTANTIATE_TEST_SUITE_P(Tracks, FramedPieces, ::testing::ValuesIn(kFramedCases));

struct ResampledCase {
    const char* name;
    std::int64_t inRate;
    std::int64_t outRate;
    std::int64_t packetFrames;
    std::size_t packets;
    std::size_t warmUp;
    std::size_t pieces;  // 0: not cut
};

void PrintTo(const ResampledCase& c, std::ostream* out) { *out << c.name; }

class ResampledFramedPieces : public ::testing::TestWithParam<ResampledCase> {};

TEST_P(ResampledFramedPieces, CutAtPacketsOnRatePeriodsWithAQuarterSecondEitherSide) {
    const ResampledCase& c = GetParam();
    const Packets packets = MakePackets(c.packets, c.packetFrames, 417);
    const std::int64_t outputFrames = (packets.totalFrames * c.outRate + c.inRate / 2) / c.inRate;
    const PlanInputs inputs = Inputs(c.inRate, c.outRate, outputFrames, 4, packets.totalBytes);
    const auto plan =
        PlanResampledFramedPieces(inputs, {packets.offsets, packets.firstFrames, c.warmUp});
    ASSERT_EQ(plan.size(), c.pieces);
    if (c.pieces == 0) return;
    ExpectTiles(plan, inputs);
    const std::int64_t inPeriod = InputRatePeriod(c.inRate, c.outRate);
    const std::int64_t outPeriod = c.outRate / std::gcd(c.inRate, c.outRate);
    for (std::size_t i = 1; i < plan.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const PiecePlan& piece = plan[i];
        EXPECT_FALSE(piece.byPosition);
        EXPECT_EQ(piece.firstOutputFrame % outPeriod, 0);
        const std::int64_t first = piece.firstOutputFrame / outPeriod * inPeriod;
        // A cut has to meet both grids. Packets of 1152 frames and periods of 147 coincide every
        // 49 packets, or 56448 frames; packets of 1536 and periods of 160 every 5 packets, or 7680
        // frames.
        EXPECT_EQ(first % c.packetFrames, 0);  // the stretch begins with a packet
        // Decoding begins at a packet on a rate period, a quarter second and
        // the warm-up packets before the stretch.
        const auto begin = std::find(packets.offsets.begin(), packets.offsets.end(),
                                     static_cast<std::int64_t>(piece.inputBegin));
        ASSERT_NE(begin, packets.offsets.end());
        const std::int64_t fed =
            packets.firstFrames[static_cast<std::size_t>(begin - packets.offsets.begin())];
        EXPECT_EQ(fed % inPeriod, 0);
        // The bound allows one packet less than the full warm-up. For 48000 to 44100 it is 12000 +
        // 3072 - 1536 = 13536 frames; since first and fed both lie on the common grid of 7680, the
        // real distance is at least 15360.
        EXPECT_GE(first - fed, c.inRate / 4 + static_cast<std::int64_t>(c.warmUp) * c.packetFrames -
                                   c.packetFrames);
        EXPECT_EQ(piece.skipFrames, (first - fed) / inPeriod * outPeriod);
        // ... and ends a quarter second after it.
        if (i + 1 < plan.size()) {
            const std::int64_t end = plan[i + 1].firstOutputFrame / outPeriod * inPeriod;
            // The index rounds down to the packet holding the frame a quarter second past the cut:
            // for MP3, 11025 / 1152 gives 9 packets on. The strict comparison demands at least the
            // first byte of that packet.
            EXPECT_GT(piece.inputEnd,
                      static_cast<std::uint64_t>(packets.offsets[static_cast<std::size_t>(
                          (end + c.inRate / 4) / c.packetFrames)]));
        }
    }
}

// The two AC-3 rows differ only in output rate, yet halving it lowers the count from 26 to 20, not
// to 13.
const ResampledCase kResampledCases[] = {
    {"MP3 44100 to 48000, 10 minutes", 44100, 48000, 1152, 22968, 12, 28},
    {"AC-3 48000 to 44100, 10 minutes", 48000, 44100, 1536, 18750, 2, 26},
    {"AC-3 48000 to 22050, 10 minutes", 48000, 22050, 1536, 18750, 2, 20},
    {"MP3, 10 seconds", 44100, 48000, 1152, 383, 12, 0},
};

INSTANTIATE_TEST_SUITE_P(Tracks, ResampledFramedPieces, ::testing::ValuesIn(kResampledCases));

}  // namespace
}  // namespace vexlo::codec
