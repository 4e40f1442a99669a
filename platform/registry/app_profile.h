// The application object's profile operations: per-user settings kept under
// HKEY_CURRENT_USER\software\<company key>\<application name>\<section>.
// Each operation opens the section key afresh (creating what is missing) and
// closes every key it opened before it returns.
//
// Failure: a read that cannot reach its value gives the default; a write that
// cannot store its value returns FALSE. Nothing is shown or logged.
//
// Before SetRegistryKey the profile has no place to keep anything (where the
// framework this follows would use an initialisation file, there is none
// here): every read gives its default and every write returns FALSE.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/win_types.h"

namespace vexlo {

// The running executable's file name without its extension, from the path the
// system reports for the running executable (a symbolic link does not rename
// the program): the text after the path's last '/', '\\' or ':', cut at its
// last '.'.
// When the system cannot report the path (no /proc), the name the program was
// started under is cut the same way.
[[nodiscard]] std::string ApplicationNameFromExecutable();

// The cutting rule alone: "/opt/vexlo/Vexlo" -> "Vexlo",
// "C:\Tools\Vexlo.EXE" -> "Vexlo", "a.b.c" -> "a.b", ".hidden" -> "" (the rule cuts at
// the last full stop even when nothing is before it).
[[nodiscard]] std::string ApplicationNameFromPath(std::string_view executablePath);

class AppProfile {
public:
    explicit AppProfile(std::string applicationName = ApplicationNameFromExecutable());
    virtual ~AppProfile() = default;

    // Keeps the company key; from then on the profile key is the
    // application name. Before it is called no operation reaches the registry.
    // A null or empty key leaves the profile without a registry location.
    void SetRegistryKey(LPCSTR companyKey);

    // The stored data up to its first zero byte, whatever its registry type;
    // the default (null reads as "") when the key or value cannot be read.
    [[nodiscard]] std::string GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText);
    // The stored four bytes as a little-endian number, whatever the registry
    // type; the default when the key or value cannot be read or the data is
    // not exactly four bytes long (shorter data is treated as absent).
    [[nodiscard]] UINT GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue);
    // REG_SZ of the text and its zero byte. FALSE when it was not stored
    // (also for a null section, entry or value).
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);
    // REG_DWORD of the integer's four bytes. FALSE when it was not stored.
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);

    [[nodiscard]] const std::string& ApplicationName() const { return applicationName_; }
    [[nodiscard]] const std::string& RegistryKey() const { return registryKey_; }
    [[nodiscard]] const std::string& ProfileName() const { return profileName_; }
    // The folder the profile's file lies in ("" before SetRegistryKey or
    // without a known configuration directory), for messages.
    [[nodiscard]] std::string StorageFolder() const;

private:
    std::string applicationName_;
    std::string registryKey_;
    std::string profileName_;
};

}  // namespace vexlo
