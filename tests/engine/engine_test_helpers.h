// Shared pieces of the engine's tests: recorded message boxes and PCM formats.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/message_box.h"
#include "platform/base/win_types.h"

namespace vexlo::test {

// Owned copies of what one message box was given, since the handler's string views need not
// outlive the call; of the owner only its presence is kept.
struct RecordedBox {
    bool hasOwner;
    std::string text;
    std::string caption;
    UINT type;
};

// Records every message box while it lives and answers OK.
class MessageBoxRecorder {
public:
    // The handler captures this, so the recorder has to stay at one address while it is installed.
    MessageBoxRecorder() {
        previous_ = SetMessageBoxHandler(
            [this](HWND owner, std::string_view text, std::string_view caption, UINT type) {
                boxes.push_back({owner != nullptr, std::string(text), std::string(caption), type});
                return IDOK;
            });
    }
    // Restores the former handler, so nested recorders must end in reverse order of creation;
    // otherwise a handler pointing at a dead recorder could be put back.
    ~MessageBoxRecorder() { SetMessageBoxHandler(previous_); }
    std::vector<RecordedBox> boxes;

private:
    MessageBoxHandler previous_;
};

inline const char* kAviOpenFailedText = "「AVI ﾌｧｲﾙ」の入力情報をもう一度確認してください。";
inline const char* kOutputOpenFailedText = "ファイルをオープンできません。＞「WAVE ﾌｧｲﾙ」";

inline WAVEFORMATEX MakeFormat(WORD tag, WORD channels, DWORD rate, WORD bits, WORD blockAlign,
                               DWORD avgBytesPerSec) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nAvgBytesPerSec = avgBytesPerSec;
    f.nBlockAlign = blockAlign;
    f.wBitsPerSample = bits;
    return f;
}

// Takes the first size bytes of the format and pads with zeros past its end. The default 16 ends
// after wBitsPerSample and leaves cbSize out, while 14 cuts off wBitsPerSample too.
inline std::vector<unsigned char> FormatBytes(const WAVEFORMATEX& f, std::size_t size = 16) {
    std::vector<unsigned char> bytes(size, 0);
    std::memcpy(bytes.data(), &f, size < sizeof f ? size : sizeof f);
    return bytes;
}

}  // namespace vexlo::test
