// The application object's profile operations: per-user settings kept under
// HKEY_CURRENT_USER\software\<company key>\<application name>\<section>.
// Each operation opens the section key afresh (creating what is missing) and
// closes every key it opened before it returns.
//
// Failure: a read that cannot reach its value gives the default; a write that
// cannot store its value returns FALSE. Nothing is shown or logged.
#pragma once

#include <string>

#include "../base/win_types.h"

namespace vexlo {

// The running executable's file name without its extension, from the path the
// system reports for the running executable (a symbolic link does not rename
// the program): the text after the path's last '/', '\\' or ':', cut at its
// last '.'.
[[nodiscard]] std::string ApplicationNameFromExecutable();

class AppProfile {
public:
    explicit AppProfile(std::string applicationName = ApplicationNameFromExecutable());
    virtual ~AppProfile() = default;

    // Keeps the company key; from then on the profile key is the
    // application name. Before it is called no operation reaches the registry.
    void SetRegistryKey(LPCSTR companyKey);

    [[nodiscard]] std::string GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText);
    [[nodiscard]] UINT GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue);
    BOOL WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);
    BOOL WriteProfileInt(LPCSTR section, LPCSTR entry, int value);

    [[nodiscard]] const std::string& ApplicationName() const { return applicationName_; }
    [[nodiscard]] const std::string& RegistryKey() const { return registryKey_; }
    [[nodiscard]] const std::string& ProfileName() const { return profileName_; }

private:
    std::string applicationName_;
    std::string registryKey_;
    std::string profileName_;
};

}  // namespace vexlo
