// A per-user registry of our own, with the calls and codes the program's
// settings are written against. Keys and values keep the registry's rules:
// key and value names ignore case and keep the case they were first written
// with, values are typed byte strings stored exactly, a query reports the data
// size and fails either because the value is absent (ERROR_FILE_NOT_FOUND) or
// because the caller's buffer is too small (ERROR_MORE_DATA, with the size it
// needs).
//
// Where the keys live:
//   HKEY_CURRENT_USER\software   the user's configuration directory:
//                                $XDG_CONFIG_HOME when it is an absolute path,
//                                otherwise ~/.config; created with mode 0700
//                                (with any missing parents) when a key below
//                                it is first created.
//   ...\software\<company>       a directory in it.
//   ...\<company>\<application>  one text file "<application>.reg" in that
//                                directory, holding the application key's own
//                                values and all its subkeys in REGEDIT4 syntax
//                                (registry_file.h), one section per key, so
//                                that a user can read and edit it.
//
// Every change (or every batch of changes, ChangeBatch below) is a
// read-modify-write of that file under an exclusive flock on a lock file
// beside it, written as one atomic file (platform/file/atomic_file.h, synced
// before it replaces the old one): two processes writing at once never lose
// each other's values, and a crash leaves either the old or the new file. A
// reader needs no lock: it sees one whole file or the other. (Where the
// folder lets the user write the file but not replace it, or the file has
// other hard links, the file is rewritten in place, as a plain write would; a
// reader may then see it half-written. The lock is then taken on the file
// itself when the lock file is missing and cannot be made there.) A file that
// has anything in it that does not parse is kept as it is until the next
// change, which first copies it whole to "<application>.reg.bad" (or .bad.1,
// .bad.2 ... when that exists, never over an earlier copy) and then writes
// what could be read from it together with the change. A file larger than 1
// MiB is not read at all: it reads as empty, and the next change moves it to
// such a ".bad" name and starts a new file; a change that would make the file
// larger than that is refused (ERROR_CANTWRITE) and changes nothing. A new
// file is readable by its user alone (0600); a rewrite keeps an existing
// file's owner, mode and attributes where it may, and a symbolic link in the
// file's place is written through and stays a link.
//
// Differences from a Windows registry, kept small:
// - Case is folded for ASCII letters only; other bytes of a name compare
//   exactly.
// - Texts are bytes in the system's multibyte code page, which is UTF-8 here;
//   there is no Unicode translation, so the A calls store and return exactly
//   the bytes they are given (also for REG_SZ data that lacks its zero).
// - HKEY_CURRENT_USER has the one subkey "software"; others cannot be opened
//   (ERROR_FILE_NOT_FOUND) or created (ERROR_ACCESS_DENIED). The "software"
//   and company keys hold no values of their own: a query there finds none
//   and a write gives ERROR_ACCESS_DENIED.
// - Key names may not contain '/' and may not be "." or ".." (they name
//   directories and files), and key and value names may not contain a line
//   break (the file is line by line); a key name is at most 255 bytes and a
//   key lies at most 32 levels below the application key:
//   ERROR_INVALID_PARAMETER.
// - Only REG_OPTION_NON_VOLATILE keys exist; class strings and security
//   attributes are accepted and not kept.
// - A key whose section disappears from the file while it is open (another
//   process or a hand edit) gives ERROR_KEY_DELETED on use, as a deleted key
//   does.
// - Only the five calls below exist: no enumeration, deletion or change
//   notification.
// - The lock is advisory: an editor that rewrites the file while the program
//   writes it can lose its change or the program's, as with any text file.
//
// Each call records the detail of a failure with vexlo::SetLastPlatformError
// besides returning its code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/win_types.h"

struct RegistryKeyObject;
using HKEY = RegistryKeyObject*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPSTR = char*;

// Accepted by RegCreateKeyExA and not used.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};

// The predefined per-user root. It is always open; closing it does nothing.
inline const HKEY HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));

// Result codes.
constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_DISK_FULL = 112;
constexpr LSTATUS ERROR_BAD_PATHNAME = 161;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_CANTOPEN = 1011;
constexpr LSTATUS ERROR_CANTREAD = 1012;
constexpr LSTATUS ERROR_CANTWRITE = 1013;
constexpr LSTATUS ERROR_KEY_DELETED = 1018;

// Access rights. A key opened without KEY_QUERY_VALUE cannot be queried, one
// without KEY_SET_VALUE cannot be written, one without KEY_CREATE_SUB_KEY
// cannot have subkeys created below it (ERROR_ACCESS_DENIED).
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
static_assert((KEY_READ | KEY_WRITE) == 0x2001F);

// Creation options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types. The type is kept with the value; the data is never checked
// against it.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Opens an existing subkey of `hKey` (a path of names separated by '\'; null
// or empty opens `hKey` again). ulOptions must be 0. Failure: ERROR_FILE_NOT_FOUND
// when a key on the path does not exist, ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER,
// ERROR_BAD_PATHNAME for a path that starts with '\', ERROR_CANTREAD when the
// file cannot be read; *phkResult is then null.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);

// Opens a subkey of `hKey`, creating every missing key on the path; tells in
// *lpdwDisposition (when not null) whether the last key was created. Failure:
// as RegOpenKeyExA, ERROR_ACCESS_DENIED when `hKey` lacks KEY_CREATE_SUB_KEY or
// the directory or file cannot be made, ERROR_INVALID_PARAMETER for options
// other than REG_OPTION_NON_VOLATILE, ERROR_CANTWRITE or ERROR_DISK_FULL when the
// file cannot be written; *phkResult is then null.
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                        PHKEY phkResult, LPDWORD lpdwDisposition);

// Reads the value `lpValueName` (null or "" is the key's unnamed value) of
// `hKey`. With lpData null, only its type and size are reported. With lpData,
// *lpcbData is the buffer's size on entry and the data's size on return.
// Failure: ERROR_FILE_NOT_FOUND when the value does not exist; ERROR_MORE_DATA
// when the buffer is smaller than the data, with *lpcbData set to the size
// needed and the buffer left as it was; ERROR_INVALID_PARAMETER when lpReserved
// is not null or lpData comes without lpcbData; ERROR_INVALID_HANDLE,
// ERROR_ACCESS_DENIED, ERROR_KEY_DELETED, ERROR_CANTREAD.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);

// Stores `cbData` bytes of `lpData` as the value `lpValueName` of type
// `dwType`, replacing any value of that name (which keeps its first spelling).
// Failure: ERROR_INVALID_PARAMETER when Reserved is not 0 or lpData is null
// with cbData above 0; ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED,
// ERROR_KEY_DELETED, ERROR_CANTWRITE, ERROR_DISK_FULL; nothing is changed then.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);

// Releases a key. Closing HKEY_CURRENT_USER does nothing. Failure:
// ERROR_INVALID_HANDLE for a handle that is not open.
LSTATUS RegCloseKey(HKEY hKey);

namespace vexlo::registry {

// Makes the changes that this thread makes while it is alive one change of
// each application key's file they touch, one read-modify-write under the
// file's lock, so that another process sees all of them or none: the first
// change to a file takes its lock and reads it, later ones edit what was read
// (and reads on this thread see it), and Commit writes each changed file once
// and lets its lock go. A call in the batch reports whether its change could
// be made; whether it was stored, Commit tells. Meanwhile other processes
// that change the file wait for the lock: a batch holds a few calls, not a
// user's pause. A batch begun while another is alive on the thread is part of
// the outer one, whose Commit writes.
class ChangeBatch {
public:
    ChangeBatch();
    // Without Commit, nothing the batch changed is stored.
    ~ChangeBatch();
    ChangeBatch(const ChangeBatch&) = delete;
    ChangeBatch& operator=(const ChangeBatch&) = delete;

    // Writes every file the batch changed. ERROR_SUCCESS, or the code of the
    // first file that could not be written (ERROR_CANTWRITE, ERROR_DISK_FULL,
    // ERROR_ACCESS_DENIED), its detail kept as the platform's last error.
    LSTATUS Commit();

private:
    bool outer_;
};

// The folder that holds the files of HKEY_CURRENT_USER\software\<company>
// (whether it exists or not), for telling the user where the settings go;
// nothing when no configuration directory is known.
[[nodiscard]] std::optional<std::string> CompanyFolder(std::string_view company);

}  // namespace vexlo::registry
