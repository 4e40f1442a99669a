#include "platform/codec/piece_plan.h"

#include <algorithm>
#include <numeric>

namespace vexlo::codec {
namespace {

// How many pieces the output is cut into: as few as keep each within
// PieceOutputFrames.
std::int64_t PieceCount(const PlanInputs& inputs) {
    const std::int64_t frames = PieceOutputFrames(inputs);
    return (inputs.outputFrames + frames - 1) / frames;
}

// The output frame at which the i-th of `count` equal stretches begins.
std::int64_t StretchStart(const PlanInputs& inputs, std::int64_t i, std::int64_t count) {
    return inputs.outputFrames * i / count;
}

// The units (packets, or sample frames) at which pieces begin: for each
// stretch after the first, the first unit at or after `target(i)` input
// frames whose position is a multiple of `inPeriod`. `position(u)` is the
// input frame unit u begins at, ascending over [0, units). Empty when the
// cuts would not be strictly increasing inside the track.
template <typename Target, typename Position>
std::vector<std::size_t> CutsOnRatePeriods(std::int64_t count, std::size_t units, Target target,
                                           Position position, std::int64_t inPeriod) {
    std::vector<std::size_t> cuts{0};
    for (std::int64_t i = 1; i < count; ++i) {
        const std::int64_t wanted = target(i);
        std::size_t low = cuts.back() + 1;
        std::size_t high = units;
        while (low < high) {  // the first unit at or after `wanted`
            const std::size_t middle = low + (high - low) / 2;
            if (position(middle) < wanted) low = middle + 1;
            else high = middle;
        }
        while (low < units && position(low) % inPeriod != 0) ++low;
        if (low >= units) return {};
        cuts.push_back(low);
    }
    cuts.push_back(units);
    return cuts;
}

// Where a piece's stretch lies in the output when its input frames are cut
// on rate periods: `fed` (where decoding starts), `first` and `end` (its
// stretch) are multiples of inPeriod, except the end of the last piece.
void PlaceOnRatePeriods(PiecePlan& piece, const PlanInputs& inputs, std::int64_t fed,
                        std::int64_t first, std::int64_t end, bool last) {
    const std::int64_t inPeriod = InputRatePeriod(inputs.inRate, inputs.outRate);
    const std::int64_t outPeriod = inputs.outRate / std::gcd(inputs.inRate, inputs.outRate);
    piece.firstOutputFrame = first / inPeriod * outPeriod;
    piece.skipFrames = (first - fed) / inPeriod * outPeriod;
    const std::int64_t endOutput =
        last ? inputs.outputFrames : std::min(end / inPeriod * outPeriod, inputs.outputFrames);
    piece.keepFrames = endOutput - piece.firstOutputFrame;
}

// The bytes each piece reads alone, between its neighbours' inputs. Empty
// when a piece's stretch falls outside the output.
std::vector<PiecePlan> Finished(std::vector<PiecePlan> pieces, const PlanInputs& inputs) {
    if (pieces.size() < 2) return {};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        PiecePlan& piece = pieces[i];
        if (piece.keepFrames < 0 || piece.firstOutputFrame > inputs.outputFrames) return {};
        const std::uint64_t previousEnd = i > 0 ? pieces[i - 1].inputEnd : 0;
        const std::uint64_t nextBegin =
            i + 1 < pieces.size() ? pieces[i + 1].inputBegin : piece.inputEnd;
        piece.ownBegin = std::max(piece.inputBegin, previousEnd);
        piece.ownEnd = std::max(piece.ownBegin, std::min(piece.inputEnd, nextBegin));
    }
    return pieces;
}

bool Plannable(const PlanInputs& inputs) {
    return inputs.outputFrames > 0 && inputs.outputFrameBytes > 0 && inputs.inRate > 0 &&
           inputs.outRate > 0 && PieceCount(inputs) >= 2;
}

}  // namespace

std::int64_t PieceOutputFrames(const PlanInputs& inputs) {
    const auto byBytes = static_cast<std::int64_t>(
        kPieceOutputBytes / std::max<std::size_t>(1, inputs.outputFrameBytes));
    const std::int64_t bySeconds = kPieceSeconds * inputs.outRate;
    return std::max<std::int64_t>({1, inputs.outRate, std::min(byBytes, bySeconds)});
}

std::int64_t InputRatePeriod(std::int64_t inRate, std::int64_t outRate) {
    return inRate / std::gcd(inRate, outRate);
}

std::size_t PieceOfFrame(std::span<const PiecePlan> plan, std::int64_t frame) {
    const auto after =
        std::upper_bound(plan.begin(), plan.end(), frame,
                         [](std::int64_t f, const PiecePlan& p) { return f < p.firstOutputFrame; });
    if (after == plan.begin()) return plan.size();
    const auto piece = static_cast<std::size_t>(after - plan.begin()) - 1;
    const PiecePlan& found = plan[piece];
    return frame < found.firstOutputFrame + found.keepFrames ? piece : plan.size();
}

std::vector<PiecePlan> PlanFramedPieces(const PlanInputs& inputs, const PacketLayout& layout) {
    const std::size_t packets = layout.offsets.size();
    if (!Plannable(inputs) || packets == 0 || layout.firstFrames.size() != packets) return {};
    const std::int64_t count = PieceCount(inputs);
    const auto cuts = CutsOnRatePeriods(
        count, packets, [&](std::int64_t i) { return StretchStart(inputs, i, count); },
        [&](std::size_t p) { return layout.firstFrames[p]; }, 1);
    if (cuts.empty()) return {};
    std::vector<PiecePlan> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::size_t first = cuts[i];
        const std::size_t end = cuts[i + 1];
        const bool last = end == packets;
        const std::size_t fed = first > layout.warmUpPackets ? first - layout.warmUpPackets : 0;
        PiecePlan piece;
        piece.inputBegin = static_cast<std::uint64_t>(layout.offsets[fed]);
        // One packet more than the piece's own, for a decoder that holds one back.
        piece.inputEnd = last || end + 1 >= packets
                             ? inputs.sourceBytes
                             : static_cast<std::uint64_t>(layout.offsets[end + 1]);
        piece.firstOutputFrame = layout.firstFrames[first];
        piece.skipFrames = layout.firstFrames[first] - layout.firstFrames[fed];
        const std::int64_t endFrame = last ? inputs.outputFrames : layout.firstFrames[end];
        piece.keepFrames = std::min(endFrame, inputs.outputFrames) - layout.firstFrames[first];
        piece.byPosition = true;
        piece.firstPacket = fed;
        piece.firstFrame = layout.firstFrames[first];
        pieces.push_back(piece);
    }
    return Finished(std::move(pieces), inputs);
}

std::vector<PiecePlan> PlanResampledFramedPieces(const PlanInputs& inputs,
                                                 const PacketLayout& layout) {
    const std::size_t packets = layout.offsets.size();
    if (!Plannable(inputs) || packets == 0 || layout.firstFrames.size() != packets) return {};
    const std::span<const std::int64_t> starts = layout.firstFrames;
    const std::int64_t inPeriod = InputRatePeriod(inputs.inRate, inputs.outRate);
    const std::int64_t count = PieceCount(inputs);
    const auto cuts = CutsOnRatePeriods(
        count, packets,
        [&](std::int64_t i) {
            return StretchStart(inputs, i, count) * inputs.inRate / inputs.outRate;
        },
        [&](std::size_t p) { return starts[p]; }, inPeriod);
    if (cuts.empty()) return {};
    const std::int64_t margin = inputs.inRate / 4;
    const auto aligned = [&](std::size_t packet) { return starts[packet] % inPeriod == 0; };
    std::vector<PiecePlan> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::size_t first = cuts[i];
        const std::size_t end = cuts[i + 1];
        const bool last = end == packets;
        // From a quarter second and the warm-up packets before the stretch,
        // back to a packet on a rate period ...
        std::size_t fed = first;
        while (fed > 0 && starts[first] - starts[fed] < margin) --fed;
        fed = fed > layout.warmUpPackets ? fed - layout.warmUpPackets : 0;
        while (fed > 0 && !aligned(fed)) --fed;
        // ... to a quarter second and one packet beyond it.
        std::size_t stop = end;
        if (!last) {
            while (stop < packets && starts[stop] < starts[end] + margin) ++stop;
            ++stop;
        }
        PiecePlan piece;
        piece.inputBegin = static_cast<std::uint64_t>(layout.offsets[fed]);
        piece.inputEnd = last || stop >= packets ? inputs.sourceBytes
                                                 : static_cast<std::uint64_t>(layout.offsets[stop]);
        PlaceOnRatePeriods(piece, inputs, starts[fed], starts[first], last ? 0 : starts[end], last);
        pieces.push_back(piece);
    }
    return Finished(std::move(pieces), inputs);
}

std::vector<PiecePlan> PlanPcmPieces(const PlanInputs& inputs, std::int64_t sourceFrames,
                                     std::size_t unitBytes) {
    if (!Plannable(inputs) || sourceFrames <= 0 || unitBytes == 0) return {};
    const std::int64_t inPeriod = InputRatePeriod(inputs.inRate, inputs.outRate);
    const std::int64_t count = PieceCount(inputs);
    const auto cuts = CutsOnRatePeriods(
        count, static_cast<std::size_t>(sourceFrames),
        [&](std::int64_t i) { return sourceFrames * i / count; },
        [](std::size_t frame) { return static_cast<std::int64_t>(frame); }, inPeriod);
    if (cuts.empty()) return {};
    // A quarter second on either side, whole rate periods, when resampling.
    const std::int64_t warmUp = inputs.inRate == inputs.outRate
                                    ? 0
                                    : (inputs.inRate / 4 + inPeriod - 1) / inPeriod * inPeriod;
    std::vector<PiecePlan> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const auto first = static_cast<std::int64_t>(cuts[i]);
        const auto end = static_cast<std::int64_t>(cuts[i + 1]);
        const bool last = end == sourceFrames;
        const std::int64_t fed = std::max<std::int64_t>(0, first - warmUp);
        const std::int64_t stop = last ? sourceFrames : std::min(sourceFrames, end + warmUp);
        PiecePlan piece;
        piece.inputBegin = static_cast<std::uint64_t>(fed) * unitBytes;
        piece.inputEnd = static_cast<std::uint64_t>(stop) * unitBytes;
        PlaceOnRatePeriods(piece, inputs, fed, first, end, last);
        pieces.push_back(piece);
    }
    return Finished(std::move(pieces), inputs);
}

}  // namespace vexlo::codec
