// The framework's text class. Texts are bytes in the system's multibyte code
// page, which is UTF-8 here; a CString holds them as given.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/win_types.h"

class CString {
public:
    CString() = default;
    CString(LPCSTR text) : text_(text ? text : "") {}
    CString(std::string text) : text_(std::move(text)) {}
    CString(std::string_view text) : text_(text) {}

    operator LPCSTR() const { return text_.c_str(); }
    [[nodiscard]] const std::string& Str() const { return text_; }
    [[nodiscard]] int GetLength() const { return static_cast<int>(text_.size()); }
    [[nodiscard]] BOOL IsEmpty() const { return text_.empty() ? TRUE : FALSE; }
    void Empty() { text_.clear(); }

    // Replaces the text by string `id` of the program's string table. Returns
    // FALSE, leaving the text empty, when the table has no such string.
    BOOL LoadString(UINT id);

private:
    std::string text_;
};
