/*
 * Inspects files and renders what they hold as text blocks or as JSON. ListFiles drives it: a path
 * goes to InspectAviFile first and, when that finds no AVI file, to film::InspectFilmFile; the
 * result goes to the text or JSON builder of its kind. Text is printed file by file, while JSON
 * objects are gathered and printed as one array at the end. For a track in the extensible format,
 * InfoText and InfoJson open the file again through NamedTag to find the codec inside, so the path
 * they get must still lead to the inspected file.
 */
#include "cli/file_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/failure_text.h"
#include "platform/avi/avifile.h"
#include "platform/base/wave_format_tags.h"
#include "platform/base/work_monitor.h"
#include "platform/codec/codec_name.h"
#include "platform/film/film_audio_stream.h"

namespace vexlo::cli {

namespace {

// Sample frames at the track's own rate, which for a compressed track differ
// from the AVI samples (a chunk of MP3 is one sample there).
std::uint64_t SampleFrames(const AviAudioTrackInfo& track) {
    // Written as !(x > 0) so that NaN is caught along with zero and negative lengths. Two seconds
    // at 44100 Hz give 88200.
    if (track.samplesPerSecond == 0 || !(track.durationSeconds > 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(track.durationSeconds * track.samplesPerSecond));
}

// An extensible format names its codec by a subformat GUID; those of the
// registered tags are {0000XXXX-0000-0010-8000-00AA00389B71}, XXXX the tag.
constexpr LONG kExtensibleFormatBytes = 40;
// The 16-byte GUID fills bytes 24 to 39 of the stored format: the tag is its first two bytes, and
// kTagGuidTail is compared with the other 14. That is why a format under 40 bytes is not looked
// into.
constexpr std::size_t kSubformatOffset = 24;
constexpr unsigned char kTagGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The tag that names the codec of track `number` (1-based): its own, or the
// one inside an extensible format, read through the AVI file services.
std::uint16_t NamedTag(const std::string& path, const AviAudioTrackInfo& track) {
    if (track.formatTag != kWaveFormatExtensible) return track.formatTag;
    const std::uint32_t number = track.number;
    AVIFileInit();
    // The fallback is the extensible tag itself: a failed open, a short format or a foreign GUID
    // leaves it unchanged, and the callers see from namedTag == formatTag that nothing else was
    // found inside.
    std::uint16_t tag = track.formatTag;
    PAVISTREAM stream = nullptr;
    // Tracks are numbered from 1 but the streams of one type from 0, hence number - 1.
    if (AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeAUDIO,
                               static_cast<LONG>(number - 1), OF_SHARE_DENY_NONE,
                               nullptr) == AVIERR_OK) {
        LONG size = 0;
        // The first call passes no buffer and only asks for the size. That size depends on the
        // file, so it is held to 1 MiB before memory is taken for it.
        if (AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size) == AVIERR_OK &&
            size >= kExtensibleFormatBytes && size <= (1 << 20)) {
            std::vector<unsigned char> format(static_cast<std::size_t>(size));
            // The size goes in as the room in the buffer and comes back as the bytes read, so it
            // is tested again before the GUID is compared. The tag is little-endian: the bytes
            // 0x55, 0x00 give 0x0055.
            if (AVIStreamReadFormat(stream, AVIStreamStart(stream), format.data(), &size) ==
                    AVIERR_OK &&
                size >= kExtensibleFormatBytes &&
                std::equal(std::begin(kTagGuidTail), std::end(kTagGuidTail),
                           format.begin() + kSubformatOffset + 2))
                tag = static_cast<std::uint16_t>(format[kSubformatOffset] |
                                                 format[kSubformatOffset + 1] << 8);
        }
        AVIStreamRelease(stream);
    }
    // Pairs with AVIFileInit above. There is no return between the two, which keeps the library's
    // use count balanced; an early return added there would have to call this too.
    AVIFileExit();
    // Finding no tag inside is no failure of the listing, so an error the calls above left behind
    // must not be taken for one later.
    ClearLastPlatformError();
    return tag;
}

std::string TagText(std::uint16_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", tag);
    return text;
}

std::string PreciseClock(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    // Rounding to whole milliseconds first lets the carry run through all the fields: 59.9996 s
    // becomes 60000 ms and prints as 0:01:00.000, not 0:00:60.000. Hours are not wrapped at 24.
    const auto millis = static_cast<long long>(std::llround(seconds * 1000));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", millis / 3600000,
                  millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
    return text;
}

std::string Number(double value) {
    if (!std::isfinite(value)) value = 0;  // JSON has no NaN or infinity
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// The length of the well-formed UTF-8 sequence at `at` (1 for ASCII), or 0
// when the bytes there are none: a stray continuation byte, an overlong form,
// a surrogate, a code point above U+10FFFF, a sequence cut off.
std::size_t Utf8SequenceBytes(const std::string& text, std::size_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = bytes[at];
    if (c < 0x80) return 1;
    const std::size_t length = c >= 0xF0 && c <= 0xF4  ? 4
                               : c >= 0xE0             ? 3
                               : c >= 0xC2 && c < 0xE0 ? 2
                                                       : 0;
    // Must come before the loop, which would otherwise read past the end of a text that breaks off
    // inside a sequence. The callers keep `at` below text.size(), so the subtraction cannot wrap.
    if (length == 0 || text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((bytes[at + k] & 0xC0) != 0x80) return 0;
    }
    const unsigned char next = bytes[at + 1];
    // The second byte alone decides these cases: E0 80 80 would be an overlong form, and ED A0 80
    // the surrogate U+D800.
    if (length == 3 && ((c == 0xE0 && next < 0xA0) || (c == 0xED && next >= 0xA0))) return 0;
    // Likewise F0 80 80 80 would be overlong, and F4 90 80 80 would be U+110000, one past the last
    // code point.
    if (length == 4 && ((c == 0xF0 && next < 0x90) || (c == 0xF4 && next >= 0x90))) return 0;
    return length;
}

// Whether every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceBytes(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The bytes in base64 (RFC 4648, with '=' padding).
std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each group of three bytes that is begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            // Bytes past the end count as zero, so the group is 24 bits wide in the last round
            // too. The single byte "M" (0x4D) gives 0x4D0000, whose first two digits are T and Q;
            // the other two have k above count, so the result is "TQ==".
            const auto byte = k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u;
            group = group << 8 | byte;
        }
        // Four digits of six bits; '=' for the digits that only padding fills.
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= count ? kDigits[group >> (18 - 6 * k) & 0x3F] : '=';
    }
    return out;
}

std::string JsonStrings(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + JsonString(texts[i]);
    return out + "]";
}

}  // namespace

// InfoText and InfoJson pass the tag from NamedTag, so "extensible" in a listing tells that no
// other tag was found inside that format.
const char* CodecName(std::uint16_t formatTag) {
    switch (formatTag) {
        case kWaveFormatPcm:
            return "PCM";
        case kWaveFormatMsAdpcm:
            return "MS ADPCM";
        case kWaveFormatIeeeFloat:
            return "IEEE float";
        case kWaveFormatALaw:
            return "A-law";
        case kWaveFormatMuLaw:
            return "mu-law";
        case kWaveFormatImaAdpcm:
            return "IMA ADPCM";
        case kWaveFormatGsm610:
            return "GSM 6.10";
        case kWaveFormatMpeg:
            return "MPEG audio";
        case kWaveFormatMp3:
            return "MP3";
        case kWaveFormatAac:
        case kWaveFormatAacFaad:
            return "AAC";
        case kWaveFormatMpegHeAac:
            return "HE-AAC";
        case kWaveFormatAc3:
            return "AC-3";
        case kWaveFormatDts:
            return "DTS";
        case kWaveFormatExtensible:
            return "extensible";
        default: {
            const char* name = codec::RiffTagCodecName(formatTag);
            return name ? name : "unknown";
        }
    }
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // The bytes are looked at unsigned: as signed chars, those from 0x80 up would be negative
        // and pass for control characters.
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (const std::size_t length = Utf8SequenceBytes(text, i); length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            // Steps on by a single byte, so reading resumes right after it: two stray continuation
            // bytes give two replacement characters, and a valid character behind them is kept.
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string InfoText(const std::string& path, const AviFileInfo& info) {
    std::string text = path + ": " + info.container + ", " + std::to_string(info.riffParts) +
                       (info.riffParts == 1 ? " RIFF part" : " RIFF parts") +
                       ", index: " + IndexName(info.index) + "\n";
    for (const auto& warning : info.warnings) text += "  warning: " + warning + "\n";
    for (const auto& track : info.audioTracks) {
        // The brackets show the stored tag first, then the one found inside: MP3 in an extensible
        // format reads "MP3 (0xFFFE with 0x0055)".
        const std::uint16_t namedTag = NamedTag(path, track);
        std::string codec = std::string(CodecName(namedTag)) + " (" + TagText(track.formatTag);
        if (namedTag != track.formatTag) codec += " with " + TagText(namedTag);
        codec += ")";
        // Compressed formats often store 0 bits: a number that says nothing is left out.
        const std::string bits =
            track.bitsPerSample > 0 ? std::to_string(track.bitsPerSample) + " bits, " : "";
        text += "  track " + std::to_string(track.number) + ": " + codec + ", " +
                std::to_string(track.channels) +
                (track.channels == 1 ? " channel, " : " channels, ") +
                std::to_string(track.samplesPerSecond) + " Hz, " + bits +
                (track.durationSeconds > 0 || track.byteCount == 0
                     ? PreciseClock(track.durationSeconds) + " (" +
                           std::to_string(SampleFrames(track)) + " samples)"
                     // Neither the stream's rate nor the format's byte rate is
                     // written (an interrupted recording): only the data's size is known.
                     : "length unknown (" + std::to_string(track.byteCount) + " bytes)");
        // The file's first line already names info.index, so a track tells its own only when it
        // differs.
        if (track.index != info.index) text += std::string(", index: ") + IndexName(track.index);
        text += "\n";
        for (const auto& warning : track.warnings) text += "    warning: " + warning + "\n";
    }
    return text;
}

std::string InfoJson(const std::string& path, const AviFileInspection& inspection) {
    std::string json =
        "{\"format\": " + std::to_string(kInfoJsonFormat) + ", \"file\": " + JsonString(path);
    // A name that is not UTF-8 cannot travel in a JSON string: its exact
    // bytes come beside it, for a script that opens the file by them.
    if (!IsUtf8(path)) json += ", \"pathBytes\": \"" + Base64(path) + "\"";
    // The object ends early here: it has "error" and "reason" but no container or track keys, so a
    // script should test for "error" before it reads those.
    if (!inspection.info) {
        // An inspection with neither a description nor a failure still gets a text. ListFiles uses
        // the same fallback, so the console and the JSON agree.
        const PlatformError failure = inspection.failure.value_or(
            PlatformError{ErrorCategory::Internal, std::nullopt, "cannot be read"});
        json += ", \"error\": " + JsonString(DescribeFailure(failure));
        json += ", \"reason\": " + JsonString(ReasonName(failure.reason));
        if (failure.byteOffset) json += ", \"byteOffset\": " + std::to_string(*failure.byteOffset);
        return json + "}";
    }
    const AviFileInfo& info = *inspection.info;
    json += ", \"container\": " + JsonString(info.container);
    json += ", \"riffParts\": " + std::to_string(info.riffParts);
    json += ", \"index\": " + JsonString(IndexName(info.index));
    json += ", \"warnings\": " + JsonStrings(info.warnings);
    json += ", \"audioTracks\": [";
    for (std::size_t i = 0; i < info.audioTracks.size(); ++i) {
        const auto& track = info.audioTracks[i];
        json += i ? ", " : "";
        const std::uint16_t namedTag = NamedTag(path, track);
        json += "{\"number\": " + std::to_string(track.number);
        json += ", \"codec\": " + JsonString(CodecName(namedTag));
        json += ", \"formatTag\": " + std::to_string(track.formatTag);
        if (namedTag != track.formatTag) json += ", \"subformatTag\": " + std::to_string(namedTag);
        json += ", \"channels\": " + std::to_string(track.channels);
        json += ", \"samplesPerSecond\": " + std::to_string(track.samplesPerSecond);
        json += ", \"bitsPerSample\": " + std::to_string(track.bitsPerSample);
        json += ", \"blockAlign\": " + std::to_string(track.blockAlign);
        json += ", \"averageBytesPerSecond\": " + std::to_string(track.averageBytesPerSecond);
        json += ", \"durationSeconds\": " + Number(track.durationSeconds);
        json += ", \"samples\": " + std::to_string(SampleFrames(track));
        json += ", \"aviSamples\": " + std::to_string(track.lengthSamples);
        json += ", \"byteCount\": " + std::to_string(track.byteCount);
        json += ", \"index\": " + JsonString(IndexName(track.index));
        json += ", \"warnings\": " + JsonStrings(track.warnings) + "}";
    }
    return json + "]}";
}

std::string FilmInfoText(const std::string& path, const film::FilmLayout& layout) {
    std::string text = path + ": " + layout.container + "\n";
    if (layout.tracks.empty()) text += "  no audio track\n";
    for (const auto& track : layout.tracks) {
        text += "  track " + std::to_string(track.number) + ": " + track.codec + ", " +
                std::to_string(track.channels) +
                (track.channels == 1 ? " channel, " : " channels, ") +
                std::to_string(track.samplesPerSecond) + " Hz, " +
                // MPEG transport and program streams state no length: it is
                // found only by reading the whole track.
                (track.durationSeconds > 0 ? PreciseClock(track.durationSeconds)
                                           : std::string("length unknown until the track is read"));
        if (!track.language.empty()) text += ", language " + track.language;
        if (!track.title.empty()) text += ", \"" + track.title + "\"";
        text += "\n";
        // An empty format marks a track that is listed but cannot be read; FilmInfoJson turns the
        // same test into "readable".
        if (track.format.empty()) text += "    cannot be read: " + track.unsupported + "\n";
    }
    return text;
}

// Opens with the same "format", "file" and "pathBytes" keys as InfoJson, because both kinds of
// object can stand in one array. The "demuxer" key is written for this kind only, and "index" and
// "warnings" only for the other.
std::string FilmInfoJson(const std::string& path, const film::FilmLayout& layout) {
    std::string json =
        "{\"format\": " + std::to_string(kInfoJsonFormat) + ", \"file\": " + JsonString(path);
    if (!IsUtf8(path)) json += ", \"pathBytes\": \"" + Base64(path) + "\"";
    json += ", \"container\": " + JsonString(layout.container);
    json += ", \"demuxer\": " + JsonString(layout.containerShortName);
    json += ", \"audioTracks\": [";
    for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
        const auto& track = layout.tracks[i];
        json += i ? ", " : "";
        json += "{\"number\": " + std::to_string(track.number);
        json += ", \"codec\": " + JsonString(track.codec);
        json += ", \"codecName\": " + JsonString(track.codecShortName);
        json += ", \"channels\": " + std::to_string(track.channels);
        json += ", \"samplesPerSecond\": " + std::to_string(track.samplesPerSecond);
        json += ", \"durationSeconds\": " + Number(track.durationSeconds);
        json += ", \"language\": " + JsonString(track.language);
        json += ", \"title\": " + JsonString(track.title);
        json += ", \"readable\": " + std::string(track.format.empty() ? "false" : "true");
        json += "}";
    }
    return json + "]}";
}

int ListFiles(const std::vector<std::string>& paths, bool json, Console& console) {
    int status = 0;
    std::vector<std::string> entries;  // JSON objects, one per file
    for (const auto& path : paths) {
        // Asked to stop: the files not yet looked at are left out.
        if (CancelOfAllWorkRequested()) {
            // A listing that was stopped is incomplete, hence status 1. Leaving the loop instead
            // of returning lets the JSON array still be written, closed, with the entries gathered
            // so far.
            status = 1;
            break;
        }
        auto inspection = InspectAviFile(path.c_str());
        // Only this reason leads to the second inspection; an AVI file that fails in another way
        // keeps its own failure.
        if (!inspection.info && inspection.failure &&
            inspection.failure->reason == ErrorReason::NotAnAviFile) {
            // No AVI file: perhaps a film of another container.
            const auto film = film::InspectFilmFile(path.c_str());
            if (film.layout) {
                if (json) entries.push_back(FilmInfoJson(path, *film.layout));
                else std::fputs(FilmInfoText(path, *film.layout).c_str(), stdout);
                continue;
            }
            // The second inspection's failure takes over only when it says more than NotAnAviFile,
            // which the first one has already told.
            if (film.failure && film.failure->reason != ErrorReason::NotAnAviFile)
                inspection.failure = film.failure;
        }
        if (!inspection.info) {
            status = 1;
            const PlatformError failure = inspection.failure.value_or(
                PlatformError{ErrorCategory::Internal, std::nullopt, "cannot be read"});
            console.Error(path + ": " + DescribeFailure(failure));
        }
        if (json) {
            entries.push_back(InfoJson(path, inspection));
        } else if (inspection.info) {
            std::fputs(InfoText(path, *inspection.info).c_str(), stdout);
        }
    }
    if (json) {
        std::string document = "[\n";
        // JSON allows no comma after the last entry, so it is put only where another follows. With
        // no entries the brackets stand on two lines with nothing between.
        for (std::size_t i = 0; i < entries.size(); ++i)
            document += "  " + entries[i] + (i + 1 < entries.size() ? ",\n" : "\n");
        document += "]\n";
        std::fputs(document.c_str(), stdout);
    }
    return status;
}

}  // namespace vexlo::cli
