// Two ways to the same CRC. Slicing by 16: sixteen tables, where table k
// holds the CRC of each byte value followed by k zero bytes, so that sixteen
// bytes take sixteen independent look-ups instead of a chain of sixteen
// dependent ones. Where the processor multiplies without carries
// (PCLMULQDQ), the bytes are folded instead, without tables: a 128-bit
// remainder V, the bytes so far modulo the generator G, goes on as V.high *
// (x^192 mod G) + V.low * (x^128 mod G) + the next 16-byte block, which is
// congruent to V * x^128 + the block; a last block of t < 16 bytes joins
// the same way, as V * x^(8t) + the block. The CRC is V * x^16 mod G, taken
// down to 64 bits by two more folds and then to 16 by Barrett's reduction.
#include "platform/codec/crc16.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vexlo::codec {
namespace {

constexpr unsigned kGenerator = 0x8005;  // x^16 left out
constexpr int kSlices = 16;
constexpr std::size_t kBlockBytes = 16;

using Tables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? (crc << 1) ^ kGenerator : crc << 1;
        tables[0][byte] = static_cast<uint16_t>(crc);
    }
    for (int slice = 1; slice < kSlices; ++slice) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const unsigned before = tables[slice - 1][byte];
            tables[slice][byte] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

uint16_t Crc16ByTables(unsigned value, const uint8_t* data, const uint8_t* end) {
    while (end - data >= kSlices) {
        const uint8_t* b = data;
        value = kTables[15][b[0] ^ (value >> 8)] ^ kTables[14][b[1] ^ (value & 0xFFu)] ^
                kTables[13][b[2]] ^ kTables[12][b[3]] ^ kTables[11][b[4]] ^ kTables[10][b[5]] ^
                kTables[9][b[6]] ^ kTables[8][b[7]] ^ kTables[7][b[8]] ^ kTables[6][b[9]] ^
                kTables[5][b[10]] ^ kTables[4][b[11]] ^ kTables[3][b[12]] ^ kTables[2][b[13]] ^
                kTables[1][b[14]] ^ kTables[0][b[15]];
        data += kSlices;
    }
    for (; data < end; ++data) value = ((value << 8) & 0xFFFFu) ^ kTables[0][(value >> 8) ^ *data];
    return static_cast<uint16_t>(value);
}

#if defined(__x86_64__)

// x^power modulo the generator.
constexpr uint64_t PowerModGenerator(int power) {
    unsigned value = 1;
    for (int i = 0; i < power; ++i)
        value = (value & 0x8000u) ? ((value << 1) & 0xFFFFu) ^ kGenerator : value << 1;
    return value;
}

// x^64 divided by the generator (x^16 + kGenerator), the remainder dropped:
// 49 bits, Barrett's constant for remainders of 64-bit values.
constexpr uint64_t X64DividedByGenerator() {
    uint64_t quotient = 0;
    unsigned remainder = 0;
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1u : 0u);
        if (remainder & 0x10000u) {
            remainder ^= 0x10000u | kGenerator;
            quotient |= uint64_t{1} << bit;
        }
    }
    return quotient;
}

constexpr auto kX64 = static_cast<long long>(PowerModGenerator(64));
constexpr auto kX80 = static_cast<long long>(PowerModGenerator(80));
constexpr auto kX128 = static_cast<long long>(PowerModGenerator(128));
constexpr auto kX192 = static_cast<long long>(PowerModGenerator(192));
constexpr auto kX512 = static_cast<long long>(PowerModGenerator(512));
constexpr auto kX576 = static_cast<long long>(PowerModGenerator(576));
constexpr auto kBarrett = static_cast<long long>(X64DividedByGenerator());
constexpr auto kGeneratorWhole = static_cast<long long>(0x10000u | kGenerator);

// Folding pays from a few blocks on; below, the tables are as quick.
constexpr std::size_t kFoldFromBytes = 4 * kBlockBytes;
static_assert(kFoldFromBytes >= kBlockBytes, "folding starts from a whole block");

// Byte masks: for shifting a 128-bit value by whole bytes (PSHUFB, where
// 0x80 gives 0), and for keeping its lowest bytes.
constexpr uint8_t kShiftMasks[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
constexpr uint8_t kLowBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

#define VEXLO_FOLDING_TARGET __attribute__((target("pclmul,ssse3")))

// Byte 0 of a block becomes the highest byte of the 128-bit value, and back.
VEXLO_FOLDING_TARGET __m128i Reversed(__m128i bytes) {
    return _mm_shuffle_epi8(bytes,
                            _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

VEXLO_FOLDING_TARGET __m128i Block(const uint8_t* at) {
    return Reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

VEXLO_FOLDING_TARGET __m128i Bytes16(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// V * x^(128 * blocks ahead) + the block there, modulo the generator
// (congruent; at most 80 bits).
VEXLO_FOLDING_TARGET __m128i Fold(__m128i folded, __m128i constants, __m128i next) {
    const __m128i high = _mm_clmulepi64_si128(folded, constants, 0x11);
    const __m128i low = _mm_clmulepi64_si128(folded, constants, 0x00);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// V * x^16 modulo the generator.
VEXLO_FOLDING_TARGET unsigned Reduce(__m128i folded) {
    // V.high * (x^80 mod G) + V.low * x^16: 80 bits.
    const __m128i constants = _mm_set_epi64x(kX80, kX64);
    __m128i value = _mm_xor_si128(_mm_clmulepi64_si128(folded, constants, 0x11),
                                  _mm_slli_si128(_mm_move_epi64(folded), 2));
    // Its top 16 bits times (x^64 mod G) + its low 64 bits: 64 bits.
    value = _mm_xor_si128(_mm_clmulepi64_si128(_mm_srli_si128(value, 8), constants, 0x00),
                          _mm_move_epi64(value));
    // Barrett: the quotient by G is (value / x^16) * (x^64 / G) / x^48
    // (up to 96 bits, divided by a shift of 6 bytes), the remainder value -
    // quotient * G, in the lowest 16 bits.
    const __m128i barrett = _mm_set_epi64x(kGeneratorWhole, kBarrett);
    const __m128i quotient =
        _mm_srli_si128(_mm_clmulepi64_si128(_mm_srli_epi64(value, 16), barrett, 0x00), 6);
    const __m128i remainder = _mm_xor_si128(value, _mm_clmulepi64_si128(quotient, barrett, 0x10));
    return static_cast<unsigned>(_mm_cvtsi128_si32(remainder)) & 0xFFFFu;
}

VEXLO_FOLDING_TARGET uint16_t Crc16ByFolding(unsigned value, const uint8_t* data,
                                             std::size_t byteCount) {
    const __m128i byOne = _mm_set_epi64x(kX192, kX128);
    const __m128i byFour = _mm_set_epi64x(kX576, kX512);
    const uint8_t* end = data + byteCount;
    // The CRC carried in joins the first block's two highest bytes.
    __m128i folded =
        _mm_xor_si128(Block(data), _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(value)), 14));
    data += kBlockBytes;
    // Four remainders, each of every fourth block, so that four
    // multiplications run at once; then joined in order.
    if (end - data >= static_cast<std::ptrdiff_t>(7 * kBlockBytes)) {
        __m128i lanes[4] = {folded, Block(data), Block(data + kBlockBytes),
                            Block(data + 2 * kBlockBytes)};
        data += 3 * kBlockBytes;
        for (; end - data >= static_cast<std::ptrdiff_t>(4 * kBlockBytes);
             data += 4 * kBlockBytes) {
            for (int lane = 0; lane < 4; ++lane)
                lanes[lane] = Fold(lanes[lane], byFour, Block(data + lane * kBlockBytes));
        }
        folded = lanes[0];
        for (int lane = 1; lane < 4; ++lane) folded = Fold(folded, byOne, lanes[lane]);
    }
    for (; end - data >= static_cast<std::ptrdiff_t>(kBlockBytes); data += kBlockBytes)
        folded = Fold(folded, byOne, Block(data));
    if (const auto tail = static_cast<std::size_t>(end - data); tail > 0) {
        // The last 16 bytes, read again, hold the tail in their lowest
        // `tail` bytes. V's highest `tail` bytes move past x^128 and are
        // folded back; the rest move up to make room for the tail.
        const __m128i tailBytes =
            _mm_and_si128(Block(end - kBlockBytes), Bytes16(kLowBytes + kBlockBytes - tail));
        const __m128i over =
            _mm_shuffle_epi8(folded, Bytes16(kShiftMasks + 2 * kBlockBytes - tail));
        const __m128i under = _mm_shuffle_epi8(folded, Bytes16(kShiftMasks + kBlockBytes - tail));
        folded = Fold(over, byOne, _mm_xor_si128(under, tailBytes));
    }
    return static_cast<uint16_t>(Reduce(folded));
}

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return can;
}

#endif

}  // namespace

uint16_t Crc16(uint16_t crc, const uint8_t* data, std::size_t byteCount) {
#if defined(__x86_64__)
    if (byteCount >= kFoldFromBytes && CanFold()) return Crc16ByFolding(crc, data, byteCount);
#endif
    return Crc16ByTables(crc, data, data + byteCount);
}

}  // namespace vexlo::codec
