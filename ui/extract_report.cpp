/*
 * Builds the Japanese texts shown after an extraction, each paired with the untranslated technical
 * wording as details. FailureNotes settles on one reason for an error and fills in file names,
 * lengths or sizes; DamageNotes turns the reader's English notes into one line per kind of damage
 * and puts the written length before them. Several helpers work by matching the exact English
 * wording of messages and notes, so a change of that wording elsewhere makes them fall back to
 * general advice or to the raw note. No state is kept between calls.
 */
#include "ui/extract_report.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string_view>

#include "settings/choice_tables.h"
#include "ui/extract_progress.h"

namespace vexlo::ui {
namespace {

constexpr char kTechnicalHeading[] = "技術情報: ";

// "2 時間 5 分", "3 分 20 秒", "45 秒".
std::string Duration(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = seconds / 60 % 60;
    // From an hour on the seconds are dropped, not rounded: 7559 seconds give 2 hours and 5
    // minutes.
    if (hours > 0) return std::to_string(hours) + " 時間 " + std::to_string(minutes) + " 分";
    if (minutes > 0) return std::to_string(minutes) + " 分 " + std::to_string(seconds % 60) + " 秒";
    return std::to_string(seconds) + " 秒";
}

// What would take the whole track, from the conversion's own finding ("...;
// the whole track fits with mono, 8 bits or a rate of at most 46603 Hz"):
// only the choices that help, named as the lists show them, and for the rate
// the highest row the list can select that fits. Without that finding, the
// general advice.
std::string FittingAdvice(const std::string& message) {
    constexpr std::string_view kFits = "; the whole track fits with ";
    const std::size_t at = message.find(kFits);
    constexpr char kGeneral[] =
        "「チャンネル」、「量子化ビット数」、「サンプリングレート」を小さくすると、"
        "より長く書き出せます。";
    if (at == std::string::npos) return kGeneral;
    // A view into `message`, which outlives it; searching only behind the marker keeps words
    // earlier in the message from being taken for choices.
    const std::string_view choices = std::string_view(message).substr(at + kFits.size());
    std::vector<std::string> words;
    // Finds the table row with exactly this value. Rows with an empty label are passed over, since
    // the advice has to quote a label the user can find in the list.
    const auto row = [](const auto& table, std::int32_t value) -> const ChoiceEntry* {
        for (const ChoiceEntry& entry : table)
            if (entry.value == value && !entry.label.empty()) return &entry;
        return nullptr;
    };
    if (choices.find("mono") != std::string_view::npos) {
        if (const ChoiceEntry* mono = row(ChannelChoices, 1))
            words.push_back("「チャンネル」を「" + mono->label + "」");
    }
    if (choices.find("8 bits") != std::string_view::npos) {
        if (const ChoiceEntry* eight = row(BitsChoices, 8))
            words.push_back("「量子化ビット数」を「" + eight->label + "」");
    }
    constexpr std::string_view kRate = "a rate of at most ";
    if (const std::size_t rate = choices.find(kRate); rate != std::string_view::npos) {
        const std::string_view digits = choices.substr(rate + kRate.size());
        // Stays 0 if no number follows the phrase; otherwise parsing stops at the first character
        // that is no digit, so "46603 Hz" gives 46603.
        std::int64_t fitting = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), fitting);
        const ChoiceEntry* highest = nullptr;
        for (const ChoiceEntry& entry : RateChoices) {
            if (entry.label.empty() || entry.value > fitting) continue;
            // Tracks the maximum instead of relying on the table's order. With a limit of 46603, a
            // row of 44100 qualifies and one of 48000 does not.
            if (!highest || entry.value > highest->value) highest = &entry;
        }
        if (highest) words.push_back("「サンプリングレート」を「" + highest->label + "」以下");
    }
    // The finding was there, but none of its choices could be matched to a selectable row.
    if (words.empty()) return kGeneral;
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : "、") + word;
    // One choice reads "if you set it so"; several read "if you set any one of them so", because
    // each is enough by itself.
    return text + (words.size() == 1 ? "にすると" : "のどれかにすると") + "、全体を書き出せます。";
}

// 「1.38 GB」, 「65.5 KB」, 「812 バイト」: three figures, in powers of 1000
// as file managers count.
std::string ByteSize(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " バイト";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // Moves up at 999.5, not 1000, because "%.0f" would round such a value to "1000 KB". 999600
    // bytes become 0.9996 MB and print as "1.00 MB". Beyond the last unit the value just grows.
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // The limits sit where rounding would add a digit: 9.996 would print as "10.00" with two
    // decimals, so it takes one and prints as "10.0".
    std::snprintf(text, sizeof text,
                  value < 9.995   ? "%.2f %s"
                  : value < 99.95 ? "%.1f %s"
                                  : "%.0f %s",
                  value, kUnits[unit]);
    return text;
}

// A specific reason always wins; the category only fills in for Memory and Cancelled, and other
// categories stay Unspecified and end in the general line.
ErrorReason EffectiveReason(const PlatformError& error) {
    if (error.reason != ErrorReason::Unspecified) return error.reason;
    switch (error.category) {
        case ErrorCategory::Memory:
            return ErrorReason::OutOfMemory;
        case ErrorCategory::Cancelled:
            return ErrorReason::Cancelled;
        default:
            return ErrorReason::Unspecified;
    }
}

// 「name」 for the file a path names, or `unnamed` for an empty path.
std::string Named(const std::string& path, const char* unnamed) {
    // Only the last component of the path is quoted, so the messages stay short and leave out the
    // folder.
    if (path.empty()) return unnamed;
    return "「" + std::filesystem::path(path).filename().string() + "」";
}

std::string ReasonText(const PlatformError& error, const ExtractionFiles& files) {
    // A field left empty is named as the dialog's own texts name it.
    const std::string avi = Named(files.aviPath, "「AVI ﾌｧｲﾙ」");
    const std::string wave = Named(files.wavePath, "「WAVE ﾌｧｲﾙ」");
    // The meaning of reasonValue depends on the reason: a track count for NoSuchTrack, seconds
    // that fit for ResultTooLarge, bytes needed for DiskFull (with the free bytes in reasonLimit).
    // For the last two, zero or less means unknown, and the sentence with the figures is left out.
    switch (EffectiveReason(error)) {
        case ErrorReason::NotAnAviFile:
            return avi + "は AVI ファイルではありません。";
        case ErrorReason::NoAudioTrack:
            return avi + "には音声トラックがありません。";
        case ErrorReason::NoSuchTrack:
            return avi + "には指定した音声トラックがありません（このファイルの音声トラックは " +
                   std::to_string(error.reasonValue) + " 本です）。";
        case ErrorReason::InputUnreadable:
            return avi +
                   "を読み込めません。ファイルがあるか、読み取りが許可されているかを確認してください。";
        case ErrorReason::InputNotRegularFile:
            return avi + "はフォルダーやデバイスなどで、ファイルではありません。";
        case ErrorReason::IndexMissing:
            return avi +
                   "には索引（moov）がないため、読み込めません。ダウンロードが最後まで終わっていない可能性があります。";
        case ErrorReason::DamagedAudio:
            return avi + "の音声データが壊れているため、変換できません。";
        case ErrorReason::NoDecoder:
            return avi + "の音声の形式には対応していません。";
        case ErrorReason::ResultTooLarge:
            return std::string(
                       "WAVE ファイルが大きくなりすぎるため、書き出せません（WAVE ファイルは 2 GB まで）。") +
                   (error.reasonValue > 0
                        ? "選んだ形式で書き出せる長さは約 " + Duration(error.reasonValue) + "です。"
                        : std::string()) +
                   FittingAdvice(error.message);
        case ErrorReason::OutputRefused:
            // A folder at the output path gets its own text, as the remedy is to add a file name,
            // not to check permissions.
            if (files.output == file::ExistingOutput::Folder) {
                return wave +
                       "はフォルダーです。「WAVE ﾌｧｲﾙ」にはファイルの名前まで指定してください。";
            }
            return wave +
                   "を作成できません。フォルダーがあるか、書き込みが許可されているかを確認してください。";
        case ErrorReason::OutputIsInput:
            return "「WAVE ﾌｧｲﾙ」に「AVI ﾌｧｲﾙ」と同じ" + avi +
                   "が指定されています。別のファイル名を指定してください。";
        case ErrorReason::OutputChanged:
            return wave +
                   "が抽出の間にほかのプログラムによって作成または変更されたため、置き換えませんでした。";
        case ErrorReason::DiskFull:
            return "ディスクの空き容量が足りないため、" + wave + "を書き出せません。" +
                   (error.reasonValue > 0
                        ? "必要な容量は " + ByteSize(error.reasonValue) + "、空き容量は " +
                              ByteSize(error.reasonLimit) + " です。"
                        : std::string());
        case ErrorReason::OutOfMemory:
            return "メモリーが足りないため、抽出できません。";
        case ErrorReason::Cancelled:
            return "抽出はキャンセルされました。";
        case ErrorReason::Unspecified:
            break;
    }
    return "抽出の途中で問題が起きました。";
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr shortens the count to what is there, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}
bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The AVI reader's notes of tolerated damage, in the user's words.
std::string WarningText(const std::string& warning) {
    // The first match wins. The note of a cut file also contains " claims ", which is why the
    // later test for a wrong size asks for "; read up to byte" as well.
    if (StartsWith(warning, "the file is cut off")) {
        return "ファイルが途中で切れています。残っている部分の音声を書き出しました。";
    }
    if (Contains(warning, " is not used: ")) {
        return "ファイルの索引が壊れているため、索引を使わずに音声を探しました。";
    }
    if (Contains(warning, " lies after the end that RIFF AVI declares")) {
        return "ファイルに記録された長さより後ろにもデータがあり、その部分も読み込みました。";
    }
    if (Contains(warning, " claims ") && Contains(warning, "; read up to byte")) {
        return "ファイルの中に記録された大きさが正しくない部分があり、読める所までを使いました。";
    }
    if (Contains(warning, " entries; it holds ")) { return "ファイルの索引の一部が欠けています。"; }
    if (Contains(warning, " of a movi list are no chunk") ||
        StartsWith(warning, "no chunk found after byte")) {
        return "ファイルの中に読めない部分があり、そこを飛ばしました。";
    }
    if (Contains(warning, "has no pad byte")) {
        return "ファイルの中の区切りが少しずれていますが、そのまま読み込みました。";
    }
    if (Contains(warning, "has no complete strh") ||
        StartsWith(warning, "streams after the 100th")) {
        return "ファイルの中に読めないストリームがあり、使いませんでした。";
    }
    if (StartsWith(warning, "the audio format's cbSize")) {
        return "音声の形式の情報が一部欠けていますが、そのまま読み込みました。";
    }
    // A note that matches no known wording is shown unchanged, so new kinds of damage still reach
    // the user.
    return warning;
}

// What the output's header got that the input's format did not say right:
// no damage to the AVI file, only a field that other programs would refuse.
bool IsHeaderNote(const std::string& warning) {
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    return warning.rfind("the stored block align ", 0) == 0;
}
constexpr char kHeaderNoteText[] =
    "音声の形式に書かれたブロックの大きさ（nBlockAlign）がチャンネル数とビット数に合わないため、"
    "WAVE ファイルには正しい値を書き込みました。音声のデータはそのままです。";

// The digits of a note's number (0 for digits beyond 64 bits).
double Number(const std::string& digits, int base) {
    std::uint64_t value = 0;
    // On overflow from_chars leaves `value` untouched, hence the 0. It accepts no "0x" prefix, so
    // the caller's pattern captures only the digits after it.
    std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return static_cast<double>(value);
}

// 「0:15 / 約 0:30 を書き出しました。」, or the written length alone.
std::string LengthsText(double writtenSeconds, std::optional<double> claimedSeconds) {
    const auto clock = [](double seconds) {
        // Rounds to the nearest second, so 14.6 seconds show as 0:15; negative lengths count as
        // zero.
        return ClockText(std::chrono::seconds(std::llround(std::max(0.0, seconds))));
    };
    std::string text = clock(writtenSeconds);
    if (claimedSeconds) text += " / 約 " + clock(*claimedSeconds);
    return text + " を書き出しました。";
}

}  // namespace

fw::BoxNotes FailureNotes(const PlatformError* error, const ExtractionFiles& files) {
    // Without an error there is nothing technical to tell, so the details stay empty.
    if (!error) return {"抽出の途中で問題が起きました。", {}};
    return {ReasonText(*error, files), kTechnicalHeading + Describe(*error)};
}

std::optional<double> ClaimedSeconds(double writtenSeconds,
                                     const std::vector<std::string>& warnings) {
    // "the file is cut off: RIFF at byte 0x0 claims 5568252 bytes, the file
    // ends at byte 0x2a7b82": a container that ends beyond the file's end.
    static const std::regex cut(
        "^the file is cut off: \\S+ at byte 0x([0-9a-fA-F]+) claims ([0-9]+) bytes, "
        "the file ends at byte 0x([0-9a-fA-F]+)$");
    double declaredEnd = 0;
    double fileEnd = 0;
    for (const std::string& warning : warnings) {
        std::smatch match;
        // The whole note must match, so notes of other damage add nothing to either end.
        if (!std::regex_match(warning, match, cut)) continue;
        // The container's header (8 bytes) and the bytes it declares.
        const double end = Number(match[1].str(), 16) + 8 + Number(match[2].str(), 10);
        // Several containers can be cut in the same file; the one declared to reach furthest gives
        // the length. The note quoted above gives 0 + 8 + 5568252 = 5568260.
        declaredEnd = std::max(declaredEnd, end);
        fileEnd = Number(match[3].str(), 16);
    }
    // A declared size beyond any sense (a broken field, not a cut) says
    // nothing of the length.
    constexpr double kMostCredibleRatio = 100;
    // A fileEnd of 0 means that no note matched, and testing it first also keeps the division from
    // dividing by zero.
    if (fileEnd <= 0 || declaredEnd <= fileEnd || declaredEnd / fileEnd > kMostCredibleRatio) {
        return std::nullopt;
    }
    // Assumes that audio is spread evenly over the bytes. With the note above the file ends at
    // 2784130, half of 5568260, so 15 seconds written give 30 claimed.
    return writtenSeconds * declaredEnd / fileEnd;
}

fw::BoxNotes DamageNotes(const std::vector<std::string>& warnings,
                         std::optional<double> writtenSeconds) {
    if (warnings.empty()) return {};
    std::string text;
    if (writtenSeconds) {
        // The line break at the end separates the length from whatever follows, be it the header
        // note or the damage lines.
        text = LengthsText(*writtenSeconds, ClaimedSeconds(*writtenSeconds, warnings)) + "\n";
    }
    if (std::any_of(warnings.begin(), warnings.end(), IsHeaderNote)) text += kHeaderNoteText;
    // Header notes alone do not count as damage, so a file with nothing else to report is not
    // called damaged.
    const bool damage = !std::all_of(warnings.begin(), warnings.end(), IsHeaderNote);
    if (damage) {
        // Only needed after the header note; the length line already brings its own break.
        if (!text.empty() && text.back() != '\n') text += "\n";
        text += "入力の AVI ファイルに傷がありましたが、抽出を続けました。";
    }
    std::string previous;
    for (const std::string& warning : warnings) {
        if (IsHeaderNote(warning)) continue;
        // Compares the translated lines, so notes that differ only in offsets merge. Only
        // neighbours merge: the same line after a different one is listed again.
        std::string line = WarningText(warning);
        // The same damage met many times reads as one line.
        if (line == previous) continue;
        text += "\n・" + line;
        previous = std::move(line);
    }
    std::string details = kTechnicalHeading;
    // The details keep each note in its original order, including repeats and header notes.
    for (const std::string& warning : warnings) details += "\n" + warning;
    return {std::move(text), std::move(details)};
}

}  // namespace vexlo::ui
