// The program's resources as data: dialog templates, the string table and the
// images (icons and bitmaps) kept in the Qt resource system. The program hands
// its table to the framework once, before the first dialog is created.
#pragma once

#include <span>

#include "platform/framework/afx_types.h"

class QPixmap;

namespace vexlo::fw {

enum class ControlClass { Button, Edit, Static, ComboBox };

struct ControlTemplate {
    ControlClass kind;
    int id;            // -1 for a control without one (IDC_STATIC)
    const char* text;  // "" for none
    int x, y, cx, cy;  // dialog units
    DWORD style;       // WS_, BS_, ES_, SS_, CBS_ bits
    DWORD exStyle;     // WS_EX_ bits
    UINT imageId = 0;  // icon or bitmap of an SS_ICON or SS_BITMAP picture
};

struct DialogTemplate {
    UINT id;
    DWORD style;
    DWORD exStyle;
    int x, y, cx, cy;  // dialog units; the size is that of the client area
    const char* caption;
    const char* fontFace;
    int pointSize;
    std::span<const ControlTemplate> controls;  // template order, also the tab order
};

struct StringEntry {
    UINT id;
    const char* text;
};

// One image of an icon or bitmap; an icon has one entry per size.
struct ImageEntry {
    UINT id;
    const char* qtResourcePath;  // ":/..." in the Qt resource system
};

struct ResourceTable {
    std::span<const DialogTemplate> dialogs;
    std::span<const StringEntry> strings;
    std::span<const ImageEntry> icons;
    std::span<const ImageEntry> bitmaps;
};

// Makes `table` the program's resources (it must outlive every dialog).
void SetResourceTable(const ResourceTable* table);

// Lookups; each gives null (or an empty text) when the table has no such entry.
[[nodiscard]] const DialogTemplate* FindDialogTemplate(UINT id);
[[nodiscard]] const char* FindResourceString(UINT id);
// A bitmap: on a screen scaled by more than 1 its "@2x" image when there is
// one (twice the pixels, the same size on the screen).
[[nodiscard]] QPixmap LoadBitmapPixmap(UINT id);

}  // namespace vexlo::fw

// Icon `id` of the program's resources with all its sizes, or null when there is
// none. The handle is shared and lives until the process ends.
HICON LoadIcon(UINT id);
