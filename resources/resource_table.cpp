// Dialog templates 100 and 102, the string table and the images.
//
// Positions and sizes are dialog units; controls are in template order, which
// is also the tab order.
#include "resources/resource.h"

#include "vexlo_version.h"  // the about box names the version and holder set in CMake

namespace {

using vexlo::fw::ControlClass;
using vexlo::fw::ControlTemplate;
using vexlo::fw::DialogTemplate;
using vexlo::fw::ImageEntry;
using vexlo::fw::StringEntry;

// Every control below builds on these two bits; without WS_VISIBLE a control would be created but
// stay hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// WS_GROUP makes each label start a new group, so arrow keys do not carry the focus past it from
// the controls before it.
constexpr DWORD kLabel = kChild | SS_LEFT | WS_GROUP;
// ES_AUTOHSCROLL lets the text scroll sideways; without it typing would stop at the box's width,
// too short for a long path.
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// A drop-down list takes no typed text, so the user can only pick one of its rows.
constexpr DWORD kList = kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;

// A row reads class, id, text, x, y, width, height, style, extended style and, for a picture, its
// image number.
const ControlTemplate kAboutControls[] = {
    {ControlClass::Static, IDC_STATIC, "", 15, 35, 20, 21, kChild | SS_ICON, 0, IDR_MAINFRAME},
    {ControlClass::Static, IDC_STATIC, "Vexlo Version " VEXLO_SHORT_VERSION, 50, 15, 119, 8,
     kLabel | SS_NOPREFIX, 0},
    {ControlClass::Static, IDC_STATIC, "© " VEXLO_COPYRIGHT, 50, 30, 119, 8, kLabel, 0},
    {ControlClass::Button, IDOK, "OK", 180, 15, 45, 20,
     kChild | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
    {ControlClass::Static, IDC_STATIC, "ご意見・不具合の報告:", 50, 50, 117, 8, kLabel, 0},
    {ControlClass::Static, IDC_STATIC, "https://vexlo.example/", 50, 65, 99, 8, kLabel, 0},
    {ControlClass::Static, IDC_STATIC, "support@vexlo.example", 50, 75, 132, 8, kLabel, 0},
};

// Reordering rows changes the tab order: 終了 comes first although it sits at the bottom right, and
// the channel list precedes the rate list although it stands to its right. A combo box's height
// includes its dropped list, hence 60 for the nine rates and 35 for the two-row lists.
const ControlTemplate kExtractControls[] = {
    {ControlClass::Button, IDCANCEL, "終了", 225, 215, 45, 20, kButton, 0},
    {ControlClass::Static, IDC_STATIC, "", 35, 15, 216, 60,
     kChild | SS_BITMAP | SS_SUNKEN | WS_BORDER,
     WS_EX_STATICEDGE | WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME, IDB_BANNER},
    {ControlClass::Static, IDC_STATIC, "AVI FileName <Input> （絶対パス：拡張子は必ず 「AVI」）",
     10, 90, 166, 8, kLabel, 0},
    {ControlClass::Edit, IDC_AVI_PATH, "", 10, 105, 215, 15, kEdit, 0},
    {ControlClass::Static, IDC_STATIC, "Wave FileName <Output> （絶対パス）", 10, 130, 111, 8,
     kLabel, 0},
    {ControlClass::Edit, IDC_WAVE_PATH, "", 10, 145, 215, 15, kEdit, 0},
    {ControlClass::Static, IDC_STATIC, "Wave Buffer Size", 10, 205, 51, 8, kLabel, 0},
    {ControlClass::Edit, IDC_WAVE_BUFFER, "", 10, 220, 80, 15, kEdit, WS_EX_RIGHT},
    {ControlClass::Static, IDC_STATIC, "チャンネル", 105, 170, 32, 8, kLabel, 0},
    {ControlClass::Static, IDC_STATIC, "サンプリングレート", 10, 170, 54, 8, kLabel, 0},
    {ControlClass::Static, IDC_STATIC, "量子化ビット数", 195, 170, 44, 8, kLabel, 0},
    {ControlClass::ComboBox, IDC_CHANNELS, "", 105, 185, 75, 35, kList, 0},
    {ControlClass::ComboBox, IDC_RATE, "", 10, 185, 80, 60, kList, 0},
    {ControlClass::ComboBox, IDC_BITS, "", 195, 185, 75, 35, kList, 0},
    {ControlClass::Button, IDC_BROWSE_AVI, "参照", 235, 105, 35, 15, kButton, 0},
    {ControlClass::Button, IDC_BROWSE_WAVE, "参照", 235, 145, 35, 15, kButton, 0},
    {ControlClass::Button, IDC_EXTRACT, "抽出", 165, 215, 50, 20, kButton, 0},
};

// Dialog units are measured from the font, so another face or size would rescale both dialogs and
// everything in them.
constexpr const char* kDialogFont = "ＭＳ Ｐゴシック";

// DS_SETFONT is what makes the font name and the size 9 count. Controls must fit the width and
// height given here: the about box is 238 wide and its OK button ends at 180 + 45 = 225.
const DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0, 0, 0, 238,
     99, "ﾊﾞｰｼﾞｮﾝ情報", kDialogFont, 9, kAboutControls},
    {IDD_EXTRACT_DIALOG,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, WS_EX_APPWINDOW,
     0, 0, 283, 249, "Vexlo", kDialogFont, 9, kExtractControls},
};

// The & marks A as the access key and is not drawn.
const StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "ﾊﾞｰｼﾞｮﾝ情報(&A)..."},
};

// The 64 x 64 image is the 32 x 32 one on a screen scaled by 2, and the
// task switcher's.
const ImageEntry kIcons[] = {
    {IDR_MAINFRAME, ":/vexlo/icon128_32.png"},
    {IDR_MAINFRAME, ":/vexlo/icon128_16.png"},
    {IDR_MAINFRAME, ":/vexlo/icon128_64.png"},
};

// The number must match the last field of the banner control's row.
const ImageEntry kBitmaps[] = {
    {IDB_BANNER, ":/vexlo/bitmap130.bmp"},
};

// Icons and bitmaps share one element type, so the compiler cannot be relied on to notice if these
// two arguments are swapped.
const vexlo::fw::ResourceTable kTable{kDialogs, kStrings, kIcons, kBitmaps};

}  // namespace

const vexlo::fw::ResourceTable& VexloResources() { return kTable; }
