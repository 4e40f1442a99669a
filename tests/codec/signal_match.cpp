/*
 * Splits two interleaved PCM buffers into channels and scores each output channel against the same
 * channel of the reference, trying a range of time shifts and keeping the best. MatchChannels
 * decodes both buffers with one channel count and depth, so the output must already be in the
 * reference's format, and hands each pair to BestMatch. The reference helpers and the decoder
 * treat 8 bits as one case and any other depth as 16, and have to change together.
 */
#include "tests/codec/signal_match.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vexlo::test {

std::string PcmReferenceOptions(int channels, int rate, int bits) {
    return (bits == 8 ? " -af aformat=sample_fmts=flt -c:a pcm_u8" : " -c:a pcm_s16le") +
           std::string(" -ac ") + std::to_string(channels) + " -ar " + std::to_string(rate);
}

std::string PcmReferenceName(int bits) { return bits == 8 ? "reference-rounded" : "reference"; }

std::vector<std::vector<double>> Deinterleave(const std::vector<unsigned char>& data, int channels,
                                              int bitsPerSample) {
    const std::size_t sampleBytes = bitsPerSample == 8 ? 1 : 2;
    // A partial frame at the end is dropped: 10 bytes of 16-bit stereo give 2 frames. channels
    // must not be 0.
    const std::size_t frames = data.size() / (sampleBytes * static_cast<std::size_t>(channels));
    std::vector<std::vector<double>> result(static_cast<std::size_t>(channels),
                                            std::vector<double>(frames));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            const std::size_t at =
                (frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)) *
                sampleBytes;
            double value;
            if (sampleBytes == 1) {
                value = (static_cast<int>(data[at]) - 128) / 128.0;
            } else {
                // The cast makes the value signed: bytes 00 80 form 32768, which becomes -32768
                // and then -1.0.
                const auto sample = static_cast<std::int16_t>(data[at] | (data[at + 1] << 8));
                value = sample / 32768.0;
            }
            result[static_cast<std::size_t>(channel)][frame] = value;
        }
    }
    return result;
}

ChannelMatch BestMatch(const std::vector<double>& reference, const std::vector<double>& output,
                       int maxLagFrames, int edgeFrames) {
    ChannelMatch best{-std::numeric_limits<double>::infinity(), 0};
    const long referenceFrames = static_cast<long>(reference.size());
    const long outputFrames = static_cast<long>(output.size());
    for (int lag = -maxLagFrames; lag <= maxLagFrames; ++lag) {
        // These limits keep i + lag inside output: at lag -5 the comparison cannot begin before
        // reference frame 5.
        const long first = std::max<long>(edgeFrames, -lag);
        const long last = std::min<long>(referenceFrames - edgeFrames, outputFrames - lag);
        // The trimmed edges count against the overlap: 1000 reference frames with edges of 300
        // leave at most 400, under the 500 needed, so no lag is judged and the result stays at
        // minus infinity.
        if (last - first < referenceFrames / 2) continue;  // too little overlap to judge
        double signal = 0;
        double difference = 0;
        for (long i = first; i < last; ++i) {
            const double wanted = reference[static_cast<std::size_t>(i)];
            const double got = output[static_cast<std::size_t>(i + lag)];
            signal += wanted * wanted;
            difference += (wanted - got) * (wanted - got);
        }
        // Identical stretches would divide by zero, so they score a fixed 200 dB. A difference
        // with a hundredth of the signal's energy scores 20 dB.
        const double snr = difference == 0 ? 200.0 : 10 * std::log10(signal / difference);
        if (snr > best.snrDb) best = {snr, lag};
    }
    return best;
}

std::string DescribeMatches(const std::vector<ChannelMatch>& matches) {
    std::string text;
    for (std::size_t channel = 0; channel < matches.size(); ++channel) {
        char line[96];
        std::snprintf(line, sizeof line, "channel %zu: %.1f dB at lag %d\n", channel,
                      matches[channel].snrDb, matches[channel].lagFrames);
        text += line;
    }
    return text;
}

std::vector<ChannelMatch> MatchChannels(const std::vector<unsigned char>& reference,
                                        const std::vector<unsigned char>& output, int channels,
                                        int bitsPerSample, int maxLagFrames, int edgeFrames) {
    const auto wanted = Deinterleave(reference, channels, bitsPerSample);
    const auto got = Deinterleave(output, channels, bitsPerSample);
    std::vector<ChannelMatch> matches;
    for (int channel = 0; channel < channels; ++channel)
        matches.push_back(BestMatch(wanted[static_cast<std::size_t>(channel)],
                                    got[static_cast<std::size_t>(channel)], maxLagFrames,
                                    edgeFrames));
    return matches;
}

}  // namespace vexlo::test
