// Message maps: each class that handles messages keeps a table of entries
// (message, notification code, control id, handler), chained to its base
// class's table. Dispatch looks a message up in the most derived table first;
// a message that no table names goes to the window's default handling.
//
//   BEGIN_MESSAGE_MAP(CExtractDlg, CDialog)
//       ON_WM_PAINT()
//       ON_BN_CLICKED(1006, &CExtractDlg::OnBrowseAvi)
//   END_MESSAGE_MAP()
#pragma once

#include "platform/framework/afx_types.h"

class CCmdTarget;

struct MessageMapEntry {
    UINT message;  // WM_ message, WM_COMMAND for commands; 0 ends the table
    UINT code;     // notification code of a command (BN_CLICKED)
    UINT id;       // command or control id of a command
    LRESULT (*handler)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);
};

struct MessageMap {
    const MessageMap* (*base)();  // null for the root
    const MessageMapEntry* entries;
};

#define DECLARE_MESSAGE_MAP()                         \
public:                                               \
    static const MessageMap* GetThisMessageMap();     \
                                                      \
protected:                                            \
    const MessageMap* GetMessageMap() const override; \
                                                      \
private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const MessageMap* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                  \
        using TheBaseClass = baseClass;                                               \
        static const MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                   \
    { 0, 0, 0, nullptr }                                                    \
    }                                                                       \
    ;                                                                       \
    static const MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                            \
    }

#define ON_COMMAND(id, memberFxn)                                                              \
    {WM_COMMAND, 0, static_cast<UINT>(id), [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT { \
         (static_cast<ThisClass&>(target).*(memberFxn))();                                     \
         return 0;                                                                             \
     }},

#define ON_BN_CLICKED(id, memberFxn)                       \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id),        \
     [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {   \
         (static_cast<ThisClass&>(target).*(memberFxn))(); \
         return 0;                                         \
     }},

#define ON_WM_SYSCOMMAND()                                                                  \
    {WM_SYSCOMMAND, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         static_cast<ThisClass&>(target).OnSysCommand(static_cast<UINT>(wParam), lParam);   \
         return 0;                                                                          \
     }},

#define ON_WM_PAINT()                                                    \
    {WM_PAINT, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass&>(target).OnPaint();                      \
         return 0;                                                       \
     }},

#define ON_WM_QUERYDRAGICON()                                                                 \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {              \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass&>(target).OnQueryDragIcon()); \
     }},

#define ON_WM_DROPFILES()                                                              \
    {WM_DROPFILES, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM) -> LRESULT {    \
         static_cast<ThisClass&>(target).OnDropFiles(reinterpret_cast<HDROP>(wParam)); \
         return 0;                                                                     \
     }},

#define ON_WM_DESTROY()                                                    \
    {WM_DESTROY, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT { \
         static_cast<ThisClass&>(target).OnDestroy();                      \
         return 0;                                                         \
     }},

// The root of every message-handling class: owns the lookup of its map chain.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    static const MessageMap* GetThisMessageMap();

    // Runs the handler of command `id` with notification `code` from the map
    // chain. Returns FALSE when no table names it.
    virtual BOOL OnCmdMsg(UINT id, UINT code);

protected:
    virtual const MessageMap* GetMessageMap() const;

    // The entry for `message` (and, for WM_COMMAND, `code` and `id`), or null.
    [[nodiscard]] const MessageMapEntry* FindMessageEntry(UINT message, UINT code, UINT id) const;
};
