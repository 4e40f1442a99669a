// Basic integer, handle and record types that the program's interfaces are
// written in. The widths are fixed: every count and size field of the AVI and
// WAVE formats is 16 or 32 bits, little-endian, whatever the host's long is.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the in-memory format records are copied to and from little-endian files");

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HRESULT = std::int32_t;
using LPVOID = void*;
using LPCSTR = const char*;
using FOURCC = DWORD;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A window handle is opaque outside the dialog framework; a null handle means
// "no owner window".
struct WindowHandle;
using HWND = WindowHandle*;

// A class identifier for a stream handler. The program always passes null.
struct CLSID {
    DWORD data1;
    WORD data2;
    WORD data3;
    BYTE data4[8];
};

constexpr FOURCC mmioFOURCC(char c0, char c1, char c2, char c3) {
    return static_cast<FOURCC>(static_cast<BYTE>(c0)) |
           (static_cast<FOURCC>(static_cast<BYTE>(c1)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c2)) << 16) |
           (static_cast<FOURCC>(static_cast<BYTE>(c3)) << 24);
}

// The audio format record. It is stored packed: 18 bytes with cbSize, of which
// the first 16 are the PCM format that the engine tests, converts to and writes.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// The sizes the record is stored in, each the one home of its number.
constexpr std::size_t kWaveFormatBytes = 14;  // WAVEFORMAT: up to nBlockAlign
constexpr LONG kPcmFormatBytes = 16;          // PCMWAVEFORMAT: up to wBitsPerSample
constexpr std::size_t kWaveFormatExBytes = sizeof(WAVEFORMATEX);          // 18: up to cbSize
constexpr std::size_t kMaxWaveFormatBytes = kWaveFormatExBytes + 0xFFFF;  // with cbSize's most
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == kWaveFormatBytes);
static_assert(offsetof(WAVEFORMATEX, cbSize) == kPcmFormatBytes);

constexpr WORD WAVE_FORMAT_PCM = 1;
