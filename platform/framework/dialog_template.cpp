// Dialogs from templates: the window with its frame, caption and font, the
// controls made from the template, and dialog units in pixels.
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "platform/framework/framework_internal.h"
#include "platform/framework/translation.h"

using vexlo::fw::ControlClass;
using vexlo::fw::ControlTemplate;
using vexlo::fw::DialogTemplate;
using vexlo::fw::detail::HandleFromWidget;

void CDialog::MapDialogRect(LPRECT rect) const {
    // Dialog units: a quarter of the font's average character width, an eighth
    // of its height, rounded as an integer multiply-divide rounds.
    auto scale = [](LONG units, int base, int divisor) {
        const long long product = static_cast<long long>(units) * base;
        const long long half = divisor / 2;
        return static_cast<LONG>(product >= 0 ? (product + half) / divisor
                                              : -((-product + half) / divisor));
    };
    rect->left = scale(rect->left, baseUnitX_, 4);
    rect->right = scale(rect->right, baseUnitX_, 4);
    rect->top = scale(rect->top, baseUnitY_, 8);
    rect->bottom = scale(rect->bottom, baseUnitY_, 8);
}

namespace {

// A control's text in the language shown: the templates' texts are the
// catalogue's sources under "Resources".
QString ShownText(const char* text) {
    return QString::fromStdString(vexlo::fw::Translate("Resources", text));
}

// A label's text without its mnemonic marks: "&&" shows one '&', '&' before a
// character marks that character.
QString LabelText(const QString& raw, DWORD style) {
    if (style & SS_NOPREFIX) return raw;
    QString shown;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == u'&' && i + 1 < raw.size()) ++i;
        shown += raw[i];
    }
    return shown;
}

bool IsTextLabel(const ControlTemplate& control) {
    const DWORD type = control.style & SS_TYPEMASK;
    return control.kind == ControlClass::Static && type != SS_ICON && type != SS_BITMAP;
}

// The window of `dialog`: its frame from the template's styles, its caption
// and its font.
DialogWindow* MakeDialogWindow(CDialog& dialog, const DialogTemplate& dialogTemplate,
                               QWidget* owner) {
    // WS_EX_APPWINDOW: a window of its own on the taskbar, not a transient one.
    Qt::WindowFlags flags = (dialogTemplate.exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (dialogTemplate.style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    auto* window = new DialogWindow(dialog, owner, flags);
    window->setWindowTitle(ShownText(dialogTemplate.caption));
    QFont font(QString::fromUtf8(dialogTemplate.fontFace));
    font.setPointSize(dialogTemplate.pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    window->setFont(font);
    return window;
}

// The controls' rectangles in pixels. A label whose text is wider than its
// rectangle grows to show it, as far as the next control to its right (or
// the dialog's edge) lets it.
std::vector<QRect> ControlRects(const CDialog& dialog, const DialogTemplate& dialogTemplate,
                                const QFontMetrics& metrics, int clientWidth) {
    std::vector<QRect> rects;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        RECT box{control.x, control.y, control.x + control.cx, control.y + control.cy};
        dialog.MapDialogRect(&box);
        rects.emplace_back(QPoint(box.left, box.top), QPoint(box.right - 1, box.bottom - 1));
    }
    constexpr int kLabelGapPixels = 2;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        if (!IsTextLabel(control)) continue;
        const int textWidth =
            metrics.horizontalAdvance(LabelText(ShownText(control.text), control.style));
        if (textWidth <= rects[i].width()) continue;
        int limit = clientWidth - rects[i].left() - kLabelGapPixels;
        for (std::size_t j = 0; j < rects.size(); ++j) {
            if (j == i) continue;
            const QRect& other = rects[j];
            const bool rowsOverlap =
                other.top() <= rects[i].bottom() && other.bottom() >= rects[i].top();
            if (rowsOverlap && other.left() > rects[i].left()) {
                limit = std::min(limit, other.left() - rects[i].left() - kLabelGapPixels);
            }
        }
        rects[i].setWidth(std::max(rects[i].width(), std::min(textWidth, limit)));
    }
    return rects;
}

// A push button; a click is BN_CLICKED from its id.
QWidget* MakeButton(const ControlTemplate& control, DialogWindow* window, CDialog& dialog) {
    auto* button = new QPushButton(ShownText(control.text), window);
    button->setAutoDefault(false);
    button->setDefault((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    const int id = control.id;
    QObject::connect(button, &QPushButton::clicked, window, [&dialog, id, button] {
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                           reinterpret_cast<LPARAM>(HandleFromWidget(button)));
    });
    return button;
}

QWidget* MakeEdit(const ControlTemplate& control, DialogWindow* window) {
    auto* edit = new QLineEdit(window);
    // A drop on the field goes to the dialog (WM_DROPFILES); the field never
    // inserts dropped text itself.
    edit->setAcceptDrops(false);
    edit->setFrame((control.style & WS_BORDER) != 0);
    edit->setAlignment((control.exStyle & WS_EX_RIGHT) ? Qt::AlignRight | Qt::AlignVCenter
                                                       : Qt::AlignLeft | Qt::AlignVCenter);
    edit->setText(ShownText(control.text));
    return edit;
}

// A drop-down list. The template's height includes the opened list: `rect`
// becomes the closed list's, the rest sets how many rows open.
QWidget* MakeComboBox(QRect& rect, DialogWindow* window) {
    auto* combo = new QComboBox(window);
    combo->setEditable(false);
    const int closedHeight = std::min(combo->sizeHint().height(), rect.height());
    const int rowHeight = std::max(1, combo->fontMetrics().height() + 2);
    combo->setMaxVisibleItems(std::max(1, (rect.height() - closedHeight) / rowHeight));
    rect.setHeight(closedHeight);
    return combo;
}

// A label, or a picture: a bitmap or icon control takes the size of its
// image (and its frame) in place of the template's.
QWidget* MakeStatic(const ControlTemplate& control, QRect& rect, DialogWindow* window) {
    auto* label = new QLabel(window);
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    const bool framed = (control.style & (SS_SUNKEN | WS_BORDER)) ||
                        (control.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    if (framed) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setLineWidth(2);
    }
    const int frameWidth = framed ? 2 * label->frameWidth() : 0;
    switch (control.style & SS_TYPEMASK) {
        case SS_BITMAP: {
            const QPixmap pixmap = vexlo::fw::LoadBitmapPixmap(control.imageId);
            label->setPixmap(pixmap);
            // A picture's text is its text alternative.
            label->setAccessibleName(ShownText(control.text));
            if (!pixmap.isNull()) {
                rect.setSize(pixmap.deviceIndependentSize().toSize() +
                             QSize(frameWidth, frameWidth));
            }
            break;
        }
        case SS_ICON: {
            const int size = GetSystemMetrics(SM_CXICON);
            if (HICON icon = LoadIcon(control.imageId))
                label->setPixmap(icon->icon.pixmap(size, size));
            rect.setSize(QSize(size + frameWidth, size + frameWidth));
            break;
        }
        default:
            label->setText(LabelText(ShownText(control.text), control.style));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(false);
            break;
    }
    return label;
}

// The edit field or drop-down list that a label names: the nearest one
// beneath the label whose width spans the label's left edge. None (-1) for a
// label that stands above no such control.
int FieldOfLabel(const DialogTemplate& dialogTemplate, std::size_t label) {
    const ControlTemplate& named = dialogTemplate.controls[label];
    int best = -1;
    for (std::size_t i = 0; i < dialogTemplate.controls.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        if (control.kind != ControlClass::Edit && control.kind != ControlClass::ComboBox) continue;
        const bool beneath = control.y >= named.y + named.cy;
        const bool spans = control.x <= named.x && named.x < control.x + control.cx;
        if (!beneath || !spans) continue;
        if (best < 0 || control.y < dialogTemplate.controls[static_cast<std::size_t>(best)].y) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

// The push button right of edit field `field` on its row, no taller than
// the field (a browse button), or -1.
int ButtonBeside(const DialogTemplate& dialogTemplate, std::size_t field) {
    const ControlTemplate& beside = dialogTemplate.controls[field];
    if (beside.kind != ControlClass::Edit) return -1;
    for (std::size_t i = 0; i < dialogTemplate.controls.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        if (control.kind != ControlClass::Button || control.x < beside.x + beside.cx) continue;
        if (control.y >= beside.y && control.y + control.cy <= beside.y + beside.cy) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Each label with a field beneath it becomes that field's buddy: the label's
// mnemonic (its '&') moves the focus to the field, and the field takes the
// label's text as its accessible name. A button beside the field (the two
// browse buttons read alike) takes it as its accessible description.
template <typename Records>
void NameFieldsByTheirLabels(const DialogTemplate& dialogTemplate, const Records& records) {
    for (std::size_t i = 0; i < dialogTemplate.controls.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        if (!IsTextLabel(control)) continue;
        const int field = FieldOfLabel(dialogTemplate, i);
        if (field < 0) continue;
        auto* label = static_cast<QLabel*>(records[i].widget);
        QWidget* buddy = records[static_cast<std::size_t>(field)].widget;
        const QString text = ShownText(control.text);
        buddy->setAccessibleName(LabelText(text, control.style));
        if (const int button = ButtonBeside(dialogTemplate, static_cast<std::size_t>(field));
            button >= 0) {
            records[static_cast<std::size_t>(button)].widget->setAccessibleDescription(
                LabelText(text, control.style));
        }
        if (!(control.style & SS_NOPREFIX)) {
            // QLabel reads "&&" and '&' as the template does.
            label->setText(text);
            label->setBuddy(buddy);
        }
    }
}

QWidget* MakeControl(const ControlTemplate& control, QRect& rect, DialogWindow* window,
                     CDialog& dialog) {
    switch (control.kind) {
        case ControlClass::Button:
            return MakeButton(control, window, dialog);
        case ControlClass::Edit:
            return MakeEdit(control, window);
        case ControlClass::ComboBox:
            return MakeComboBox(rect, window);
        case ControlClass::Static:
            return MakeStatic(control, rect, window);
    }
    return MakeStatic(control, rect, window);
}

}  // namespace

BOOL CDialog::CreateFromTemplate(const DialogTemplate& dialogTemplate, CWnd* owner) {
    DialogWindow* window =
        MakeDialogWindow(*this, dialogTemplate, owner ? owner->Widget() : nullptr);

    // Dialog units from the font: a quarter of its average character width,
    // an eighth of its height.
    const QFontMetrics metrics(window->font());
    const int alphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseUnitX_ = (alphabetWidth / 26 + 1) / 2;
    baseUnitY_ = metrics.height();
    RECT client{0, 0, dialogTemplate.cx, dialogTemplate.cy};
    MapDialogRect(&client);
    window->setFixedSize(client.right, client.bottom);

    // The dialog object is the window's permanent object.
    Attach(HandleFromWidget(window));
    vexlo::fw::detail::RegisterDialogWindow(window, this);

    const std::vector<QRect> rects = ControlRects(*this, dialogTemplate, metrics, client.right);
    controls_.clear();
    QWidget* previousTabStop = nullptr;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const ControlTemplate& control = dialogTemplate.controls[i];
        QRect rect = rects[i];
        QWidget* widget = MakeControl(control, rect, window, *this);
        widget->setGeometry(rect);
        widget->setProperty("vexlo_control_id", control.id);
        // Tab walks the tab stops in template order.
        if (control.kind != ControlClass::Static) {
            widget->setFocusPolicy((control.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
            if (control.style & WS_TABSTOP) {
                if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
                previousTabStop = widget;
            }
        }
        controls_.push_back(
            ControlRecord{control.id, widget, control.kind, control.style, control.exStyle});
    }
    NameFieldsByTheirLabels(dialogTemplate, controls_);
    return TRUE;
}
