// The data exchange between a dialog's controls and its members: DDX_Control,
// DDX_Text for texts and integers, and the integer rule of the fields.
#include <QLineEdit>
#include <algorithm>
#include <cctype>
#include <limits>

#include "platform/framework/framework_internal.h"
#include "platform/framework/win_app.h"

using vexlo::fw::detail::WidgetFromHandle;

// Moves values between a dialog's controls and its members, in the direction that UpdateData's
// flag selects. UpdateData builds an exchange on the stack and hands it to DoDataExchange, where
// the DDX_ calls look up their control through PrepareCtrl or PrepareEditCtrl and copy a text or a
// parsed integer. The exchange carries the shared state: the direction, the control prepared last
// and the failure flag. Fail puts the focus on that last control, so a control has to be prepared
// before its value is rejected. UpdateData turns the flag into its result.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

HWND CDataExchange::PrepareCtrl(int id) {
    auto* dialog = dynamic_cast<CDialog*>(m_pDlgWnd);
    CWnd* control = dialog ? dialog->GetDlgItem(id) : nullptr;
    lastControl_ = control ? control->m_hWnd : nullptr;
    lastWasEdit_ = false;
    return lastControl_;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND handle = PrepareCtrl(id);
    // Has to follow PrepareCtrl, which clears the mark.
    lastWasEdit_ = true;
    return handle;
}

void CDataExchange::Fail() {
    // A control prepared as an edit that is no QLineEdit gets no focus, but the exchange still
    // fails.
    if (lastWasEdit_ && lastControl_) {
        if (auto* edit = qobject_cast<QLineEdit*>(WidgetFromHandle(lastControl_))) {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
        }
    } else if (lastControl_) {
        WidgetFromHandle(lastControl_)->setFocus(Qt::OtherFocusReason);
    }
    failed_ = true;
}

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
    if (exchange->Failed() || control.m_hWnd) return;
    if (HWND handle = exchange->PrepareCtrl(id)) control.Attach(handle);
}

namespace {

CString ControlText(HWND handle) {
    CWnd text;
    FrameworkAccess::SetHandle(text, handle);
    CString value = text.GetWindowText();
    // The handle is taken back before `text` is destroyed, as the temporary only borrows it.
    FrameworkAccess::SetHandle(text, nullptr);
    return value;
}

void SetControlText(HWND handle, LPCSTR value) {
    CWnd text;
    FrameworkAccess::SetHandle(text, handle);
    text.SetWindowText(value);
    FrameworkAccess::SetHandle(text, nullptr);
}

}  // namespace

void DDX_Text(CDataExchange* exchange, int id, CString& value) {
    if (exchange->Failed()) return;
    HWND handle = exchange->PrepareEditCtrl(id);
    if (!handle) return;
    if (exchange->m_bSaveAndValidate) {
        value = ControlText(handle);
    } else {
        SetControlText(handle, value);
    }
}

void DDX_Text(CDataExchange* exchange, int id, int& value) {
    if (exchange->Failed()) return;
    HWND handle = exchange->PrepareEditCtrl(id);
    if (!handle) return;
    if (!exchange->m_bSaveAndValidate) {
        SetControlText(handle, std::to_string(value).c_str());
        return;
    }
    const std::optional<std::int32_t> parsed =
        vexlo::fw::ParseDialogInteger(ControlText(handle).Str());
    if (!parsed) {
        // The box comes first, so the focus and selection set by Fail land after it has closed.
        AfxMessageBox(AFX_IDP_PARSE_INT, MB_ICONWARNING | MB_OK);
        exchange->Fail();
        return;
    }
    value = *parsed;
}

namespace vexlo::fw {

std::optional<std::int32_t> ParseDialogInteger(std::string_view fieldText) {
    // The field is read into a buffer of 32 characters with its terminator.
    constexpr std::size_t kFieldCharacters = 31;
    const std::string_view text = fieldText.substr(0, std::min(fieldText.size(), kFieldCharacters));
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t position = 0;
    while (position < text.size() && isBlank(text[position])) ++position;
    const char first = position < text.size() ? text[position] : '\0';

    // A decimal number as strtol reads one: white space, a sign, digits;
    // beyond the 32-bit range it stops at the nearest limit.
    std::size_t cursor = position;
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
    bool negative = false;
    if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) {
        negative = text[cursor] == '-';
        ++cursor;
    }
    const std::size_t digitsStart = cursor;
    long long magnitude = 0;
    // 2147483648, the magnitude of the lowest 32-bit integer; the positive side ends one below it.
    constexpr long long kLimit =
        static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1;
    while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') {
        // Clamped at each digit, so the next product is at most 21474836489 and a long row of
        // digits cannot overflow.
        magnitude = std::min(kLimit, magnitude * 10 + (text[cursor] - '0'));
        ++cursor;
    }
    long long number = 0;
    std::size_t end = position;  // no number: nothing was read
    if (cursor > digitsStart) {
        // "99999999999" gives 2147483647 and "-99999999999" gives -2147483648.
        number = negative ? -magnitude : std::min(magnitude, kLimit - 1);
        end = cursor;
    }
    // "0" and "000" pass; "-0", an empty field and "abc" come out as zero without starting with 0
    // and are rejected.
    if (number == 0 && first != '0') return std::nullopt;
    while (end < text.size() && isBlank(text[end])) ++end;
    // "12 " is taken as 12, "12a" is rejected.
    if (end != text.size()) return std::nullopt;
    return static_cast<std::int32_t>(number);
}

}  // namespace vexlo::fw
