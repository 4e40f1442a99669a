// The format tags of the audio format record (wFormatTag) that AVI files
// carry, shared by the AVI reader and the codecs.
#pragma once

#include "platform/base/win_types.h"

namespace vexlo {

constexpr WORD kWaveFormatPcm = 0x0001;
constexpr WORD kWaveFormatMsAdpcm = 0x0002;
constexpr WORD kWaveFormatIeeeFloat = 0x0003;
constexpr WORD kWaveFormatALaw = 0x0006;
constexpr WORD kWaveFormatMuLaw = 0x0007;
constexpr WORD kWaveFormatImaAdpcm = 0x0011;
constexpr WORD kWaveFormatGsm610 = 0x0031;
constexpr WORD kWaveFormatMpeg = 0x0050;  // MPEG audio layer 1 or 2
constexpr WORD kWaveFormatMp3 = 0x0055;
constexpr WORD kWaveFormatAac = 0x00FF;
constexpr WORD kWaveFormatMpegHeAac = 0x1610;
constexpr WORD kWaveFormatAacFaad = 0x706D;
constexpr WORD kWaveFormatAc3 = 0x2000;
constexpr WORD kWaveFormatDts = 0x2001;
constexpr WORD kWaveFormatVorbis = 0x566F;  // as FFmpeg's AVI writer stores it
constexpr WORD kWaveFormatExtensible = 0xFFFE;

}  // namespace vexlo
