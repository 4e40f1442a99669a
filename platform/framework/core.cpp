// Message-map lookup, the resource table and the text class.
#include <QGuiApplication>
#include <QPixmap>
#include <map>
#include <memory>

#include "platform/framework/framework_internal.h"
#include "platform/framework/message_map.h"
#include "platform/framework/resources.h"
#include "platform/framework/translation.h"

// The root of the map chain: it has no base and only the terminating entry, whose message is 0, so
// a lookup that no derived class answers ends here with no match.
const MessageMap* CCmdTarget::GetThisMessageMap() {
    static const MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const MessageMap map{nullptr, entries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the most derived class's map towards the root, so a derived handler hides a base one
// for the same message. Code and id count only for WM_COMMAND; for other messages the first entry
// with that message wins.
const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const {
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->message != 0; ++entry) {
            if (entry->message != message) continue;
            if (message == WM_COMMAND && (entry->code != code || entry->id != id)) continue;
            return entry;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code) {
    const MessageMapEntry* entry = FindMessageEntry(WM_COMMAND, code, id);
    if (!entry) return FALSE;
    // The handler gets the id in the low word and the code in the high word: id 0xE146 with code 0
    // arrives as 0xE146. Its result is dropped, so TRUE means only that a handler was found.
    entry->handler(*this, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)), 0);
    return TRUE;
}

namespace vexlo::fw {
namespace {

const ResourceTable*& CurrentTable() {
    static const ResourceTable* table = nullptr;
    return table;
}

}  // namespace

// Only the pointer is kept, so the table must outlive every lookup; null makes the lookups below
// find nothing.
void SetResourceTable(const ResourceTable* table) { CurrentTable() = table; }

const DialogTemplate* FindDialogTemplate(UINT id) {
    if (!CurrentTable()) return nullptr;
    for (const DialogTemplate& dialog : CurrentTable()->dialogs) {
        if (dialog.id == id) return &dialog;
    }
    return nullptr;
}

const char* FindResourceString(UINT id) {
    if (!CurrentTable()) return nullptr;
    for (const StringEntry& entry : CurrentTable()->strings) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}

QPixmap LoadBitmapPixmap(UINT id) {
    if (!CurrentTable()) return {};
    for (const ImageEntry& entry : CurrentTable()->bitmaps) {
        if (entry.id != id) continue;
        const QString path = QString::fromUtf8(entry.qtResourcePath);
        // On a screen scaled by more than 1, the picture drawn at twice the
        // size ("name@2x.ext" beside it) keeps it sharp; it stands for the
        // same size in the dialog.
        if (qApp && qApp->devicePixelRatio() > 1.0) {
            const qsizetype dot = path.lastIndexOf(u'.');
            const QString large = dot < 0 ? path + QStringLiteral("@2x")
                                          : path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
            QPixmap pixmap(large);
            if (!pixmap.isNull()) {
                // A 64-pixel-wide picture now takes up 32 units of layout. If the large file did
                // not load, the plain one is used.
                pixmap.setDevicePixelRatio(2.0);
                return pixmap;
            }
        }
        return QPixmap(path);
    }
    return {};
}

}  // namespace vexlo::fw

HICON LoadIcon(UINT id) {
    // Icons are shared: one object per id for the whole run.
    static std::map<UINT, std::unique_ptr<IconObject>> loaded;
    // Icons already loaded are found even after the table changes. Failures are not stored, so a
    // later call can still succeed. The map owns the icons; callers must not delete them.
    if (auto found = loaded.find(id); found != loaded.end()) return found->second.get();
    const vexlo::fw::ResourceTable* table = vexlo::fw::CurrentTable();
    if (!table) return nullptr;
    auto icon = std::make_unique<IconObject>();
    for (const vexlo::fw::ImageEntry& entry : table->icons) {
        // No break here: entries sharing an id add their images to one icon.
        if (entry.id == id) icon->icon.addFile(QString::fromUtf8(entry.qtResourcePath));
    }
    if (icon->icon.isNull()) return nullptr;
    return loaded.emplace(id, std::move(icon)).first->second.get();
}

BOOL CString::LoadString(UINT id) {
    // In the language shown: the string table's texts are the catalogue's
    // sources under "Resources", as the templates' are.
    const char* text = vexlo::fw::FindResourceString(id);
    // An unknown id clears the previous text as well as returning FALSE.
    text_ = text ? vexlo::fw::Translate("Resources", text) : "";
    return text ? TRUE : FALSE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        default:
            return 0;
    }
}
