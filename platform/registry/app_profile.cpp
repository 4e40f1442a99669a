/*
 * Stores and reads an application's settings as values in a section key under the current user's
 * registry key, and works out the application's name from the path of the running executable. That
 * name and the company key passed to SetRegistryKey decide where the settings lie; while the
 * company key is empty, reads and writes return before touching the registry. Otherwise each read
 * or write opens the section key through OpenSectionKey, makes its queries or its one store, and
 * closes the key before it looks at the outcome. No key handle is kept between calls, so the
 * object's only state is its three strings.
 */
#include "platform/registry/app_profile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/registry/registry.h"

namespace vexlo {
namespace {

constexpr LPCSTR kSoftwareKey = "software";
// Write access is needed even for a read, because opening a section may have to create keys, and
// the registry checks the parent handle for that right.
constexpr REGSAM kProfileAccess = KEY_READ | KEY_WRITE;
// What the kernel appends to /proc/self/exe when the file has been replaced or
// removed while the program runs (as an upgrade does); it is no part of the
// program's name.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// Closing a key this file opened cannot fail; there is nothing to report.
void CloseKey(HKEY key) { static_cast<void>(RegCloseKey(key)); }

// Opens the key when it exists and creates it otherwise; the disposition that tells the two apart
// is not passed on. The caller owns the returned handle and must close it.
HKEY CreateKey(HKEY parent, LPCSTR name) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kProfileAccess, nullptr,
                        &key, &disposition) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// HKEY_CURRENT_USER\software\<company>\<application>\<section>, opened afresh
// with what is missing below "software" created; every key opened on the way
// is closed again. Null when any step fails.
HKEY OpenSectionKey(const std::string& companyKey, const std::string& applicationKey,
                    LPCSTR section) {
    HKEY software = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSoftwareKey, 0, kProfileAccess, &software) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    HKEY application = nullptr;
    // A failed company key leaves application null, so both failures meet in the one check below,
    // after software has been closed. A parent may be closed before its child is used, since each
    // handle holds its own copy of the key's location.
    if (HKEY company = CreateKey(software, companyKey.c_str())) {
        application = CreateKey(company, applicationKey.c_str());
        CloseKey(company);
    }
    CloseKey(software);
    if (application == nullptr) return nullptr;
    // The registry splits the name at backslashes, so a section "a\b" opens b inside a.
    HKEY sectionKey = CreateKey(application, section);
    CloseKey(application);
    return sectionKey;
}

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) break;
        // readlink cuts a long path silently and adds no zero byte. A result that fills the buffer
        // may therefore be incomplete: 256 bytes in the first buffer lead to another try with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            struct stat status {};
            // The suffix is cut only when no file of the full name exists, so a program whose own
            // name ends in " (deleted)" keeps it.
            if (path.ends_with(kDeletedSuffix) && lstat(path.c_str(), &status) != 0) {
                path.resize(path.size() - kDeletedSuffix.size());
            }
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
    return program_invocation_name != nullptr ? program_invocation_name : "";
}

}  // namespace

std::string ApplicationNameFromPath(std::string_view executablePath) {
    std::size_t separator = executablePath.find_last_of("/\\:");
    std::string_view name =
        separator == std::string_view::npos ? executablePath : executablePath.substr(separator + 1);
    // The folders are cut off before the dot is sought, so "/opt/app.d/tool" gives "tool".
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

std::string ApplicationNameFromExecutable() { return ApplicationNameFromPath(ExecutablePath()); }

// The profile name is built from the member, not the parameter, which has been moved from by then;
// applicationName_ must stay declared before profileName_.
AppProfile::AppProfile(std::string applicationName)
    : applicationName_(std::move(applicationName)), profileName_(applicationName_ + ".INI") {}

std::string AppProfile::StorageFolder() const {
    if (registryKey_.empty()) return {};
    return registry::CompanyFolder(registryKey_).value_or(std::string());
}

void AppProfile::SetRegistryKey(LPCSTR companyKey) {
    // Returning before any change means that a key set earlier stays in force.
    if (companyKey == nullptr || companyKey[0] == '\0') return;
    registryKey_ = companyKey;
    profileName_ = applicationName_;
}

std::string AppProfile::GetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultText) {
    std::string fallback = defaultText != nullptr ? defaultText : "";
    if (registryKey_.empty() || section == nullptr || entry == nullptr) return fallback;
    HKEY key = OpenSectionKey(registryKey_, profileName_, section);
    if (key == nullptr) return fallback;
    DWORD type = 0;
    DWORD byteCount = 0;
    // The first query has no buffer and only learns the size. Should the value grow before the
    // second query, that one fails and the default is returned.
    LSTATUS result = RegQueryValueExA(key, entry, nullptr, &type, nullptr, &byteCount);
    std::string text;
    if (result == ERROR_SUCCESS) {
        // One more byte than the data, so that a text without its zero ends too.
        std::vector<char> buffer(std::size_t{byteCount} + 1, '\0');
        result = RegQueryValueExA(key, entry, nullptr, &type,
                                  reinterpret_cast<LPBYTE>(buffer.data()), &byteCount);
        // The length is bounded by the data size, and empty data gives an empty text rather than
        // the default.
        if (result == ERROR_SUCCESS) text.assign(buffer.data(), strnlen(buffer.data(), byteCount));
    }
    CloseKey(key);
    return result == ERROR_SUCCESS ? text : fallback;
}

UINT AppProfile::GetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue) {
    // A negative default comes back as its unsigned counterpart: -1 returns 4294967295.
    auto fallback = static_cast<UINT>(defaultValue);
    if (registryKey_.empty() || section == nullptr || entry == nullptr) return fallback;
    HKEY key = OpenSectionKey(registryKey_, profileName_, section);
    if (key == nullptr) return fallback;
    DWORD value = 0;
    DWORD type = 0;
    // On entry this is the room available, afterwards the size of the stored data.
    DWORD byteCount = sizeof value;
    LSTATUS result =
        RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &byteCount);
    CloseKey(key);
    // Longer data fails the query (ERROR_MORE_DATA); shorter data would leave
    // bytes of the number unset, so it counts as absent too.
    if (result != ERROR_SUCCESS || byteCount != sizeof value) return fallback;
    return value;
}

BOOL AppProfile::WriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) {
    if (registryKey_.empty() || section == nullptr || entry == nullptr || value == nullptr) {
        return FALSE;
    }
    std::size_t textBytes = std::strlen(value);
    // The size passed on includes the zero byte and must fit a DWORD, so the longest text accepted
    // has 4294967294 bytes.
    if (textBytes >= DWORD{0xFFFFFFFF}) return FALSE;
    HKEY key = OpenSectionKey(registryKey_, profileName_, section);
    if (key == nullptr) return FALSE;
    LSTATUS result = RegSetValueExA(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                    static_cast<DWORD>(textBytes + 1));
    CloseKey(key);
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL AppProfile::WriteProfileInt(LPCSTR section, LPCSTR entry, int value) {
    if (registryKey_.empty() || section == nullptr || entry == nullptr) return FALSE;
    HKEY key = OpenSectionKey(registryKey_, profileName_, section);
    if (key == nullptr) return FALSE;
    auto data = static_cast<DWORD>(value);  // two's complement, stored little-endian
    LSTATUS result =
        RegSetValueExA(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    CloseKey(key);
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace vexlo
