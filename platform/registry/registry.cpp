#include "platform/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/base/platform_error.h"
#include "platform/base/work_monitor.h"
#include "platform/file/atomic_file.h"
#include "platform/registry/registry_file.h"

// One open key: where it lies and what it may do. Keys below the application
// key are sections of its file, named by `sectionPath`.
struct RegistryKeyObject {
    enum class Level { Root, Software, Company, Application };
    Level level = Level::Root;
    std::string configDirectory;  // HKEY_CURRENT_USER\software
    std::string companyName;      // the directory's name as it is spelled on disk
    std::string applicationName;  // the file's name without its ".reg", as on disk
    std::string applicationFile;  // the file's name (its extension in any case)
    std::string sectionPath;      // "" for the application key itself
    REGSAM access = 0;
};

namespace {

using vexlo::ErrorCategory;
using namespace vexlo::registry;
using Level = RegistryKeyObject::Level;

constexpr std::string_view kApplicationFileExtension = ".reg";
constexpr std::string_view kLockFileExtension = ".reg.lock";
constexpr std::string_view kDamagedFileExtension = ".bad";
// Set-aside copies are numbered .bad, .bad.1 ... up to this many.
constexpr int kMaximumDamagedCopies = 1000;
constexpr mode_t kConfigDirectoryMode = 0700;  // the XDG rule for a missing base directory
constexpr mode_t kNewFileMode = 0600;          // the paths a user works with are private
// A settings file is a few hundred bytes; one larger than this is no file of
// ours (or one grown without bound) and is set aside unread.
constexpr off_t kMaximumFileBytes = off_t{1} << 20;

const RegistryKeyObject kRootKey{Level::Root, {}, {}, {}, {}, {}, KEY_ALL_ACCESS};

std::mutex liveKeysMutex;
std::unordered_set<HKEY> liveKeys;

LSTATUS Fail(LSTATUS code, std::string message) {
    return vexlo::Fail(code, ErrorCategory::Io, std::move(message));
}

// The code for a failed system call that changes the disk.
LSTATUS FailWrite(int error, const std::string& what) {
    LSTATUS code = ERROR_CANTWRITE;
    if (error == EACCES || error == EPERM || error == EROFS) code = ERROR_ACCESS_DENIED;
    if (error == ENOSPC || error == EDQUOT) code = ERROR_DISK_FULL;
    return Fail(code, what + ": " + std::strerror(error));
}

std::optional<RegistryKeyObject> Resolve(HKEY key) {
    if (key == HKEY_CURRENT_USER) return kRootKey;
    std::lock_guard lock(liveKeysMutex);
    if (!liveKeys.contains(key)) return std::nullopt;
    return *key;
}

HKEY NewHandle(RegistryKeyObject key) {
    HKEY handle = new RegistryKeyObject(std::move(key));
    std::lock_guard lock(liveKeysMutex);
    liveKeys.insert(handle);
    return handle;
}

// $XDG_CONFIG_HOME when it is an absolute path (a relative one is to be
// ignored), otherwise the home directory's ".config".
std::optional<std::string> ConfigDirectory() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') return std::string(configHome);
    std::string home;
    if (const char* homeVariable = std::getenv("HOME"); homeVariable && homeVariable[0] == '/') {
        home = homeVariable;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir && found->pw_dir[0] == '/') {
            home = found->pw_dir;
        }
    }
    if (home.empty()) return std::nullopt;
    if (home.back() != '/') home.push_back('/');
    return home + ".config";
}

// Names that can be a directory or file name and a line of the file.
bool IsStorableKeyName(std::string_view name) {
    return !name.empty() && name.size() <= kMaximumKeyNameBytes && name != "." && name != ".." &&
           name.find_first_of("/\r\n") == std::string_view::npos;
}

enum class EntryKind { Directory, RegularFile };

bool IsEntryOfKind(const std::string& path, EntryKind kind) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return false;
    return kind == EntryKind::Directory ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

// The entry of `directory` whose name equals `wanted` ignoring case: the exact
// spelling when it exists, otherwise the first in byte order.
std::optional<std::string> FindEntry(const std::string& directory, const std::string& wanted,
                                     EntryKind kind) {
    if (IsEntryOfKind(directory + '/' + wanted, kind)) return wanted;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!NamesEqual(name, wanted) || (best && name >= *best)) continue;
        if (IsEntryOfKind(directory + '/' + std::string(name), kind)) best = std::string(name);
    }
    closedir(listing);
    return best;
}

std::string CompanyDirectory(const RegistryKeyObject& key) {
    return key.configDirectory + '/' + key.companyName;
}

std::string ApplicationFilePath(const RegistryKeyObject& key) {
    return CompanyDirectory(key) + '/' + key.applicationFile;
}

// Every spelling of an application key shares one lock, so that two
// processes never create the same key under two spellings at once.
std::string LockFilePath(const RegistryKeyObject& key) {
    return CompanyDirectory(key) + '/' + FoldName(key.applicationName) +
           std::string(kLockFileExtension);
}

std::string KeyPrefix(const RegistryKeyObject& key) {
    return "HKEY_CURRENT_USER\\software\\" + key.companyName + '\\' + key.applicationName;
}

// The configuration directory, made 0700 when it is missing. Its parent (the
// home directory, for ~/.config) must exist: a home that is gone is not made
// again, by us, in a place the user did not choose.
LSTATUS MakeConfigDirectory(const std::string& path) {
    if (mkdir(path.c_str(), kConfigDirectoryMode) != 0 && errno != EEXIST) {
        return FailWrite(errno, "cannot create the directory " + path);
    }
    if (!IsEntryOfKind(path, EntryKind::Directory)) {
        return Fail(ERROR_ACCESS_DENIED, path + " is not a directory");
    }
    return ERROR_SUCCESS;
}

// The whole file, or ERROR_FILE_TOO_LARGE (and no text) for one larger than
// kMaximumFileBytes, which is then not read at all.
constexpr LSTATUS ERROR_FILE_TOO_LARGE = 223;

LSTATUS ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Fail(ERROR_FILE_NOT_FOUND, path + " does not exist");
        return Fail(ERROR_CANTREAD, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_size > kMaximumFileBytes) {
        close(fd);
        return Fail(ERROR_FILE_TOO_LARGE, path + " is larger than a settings file can be");
    }
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            close(fd);
            return Fail(ERROR_CANTREAD, "cannot read " + path + ": " + std::strerror(error));
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > static_cast<std::size_t>(kMaximumFileBytes)) {  // it grew while read
            close(fd);
            text.clear();
            return Fail(ERROR_FILE_TOO_LARGE, path + " is larger than a settings file can be");
        }
    }
    close(fd);  // read-only: closing cannot lose data
    return ERROR_SUCCESS;
}

LSTATUS WriteAll(int fd, std::string_view text, const std::string& path) {
    while (!text.empty()) {
        ssize_t count = write(fd, text.data(), text.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return FailWrite(errno, "cannot write " + path);
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
    return ERROR_SUCCESS;
}

// The file that `path` stands for: the target of a symbolic link (a user's
// dotfiles often link their configuration), otherwise `path` itself.
std::string ReplacementTarget(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
    }
    return path;
}

// Replaces the file with `text` as one atomic file (platform/file/), synced
// before it takes the old one's place; a symbolic link is written through.
LSTATUS ReplaceFile(const std::string& path, std::string_view text) {
    using vexlo::file::AtomicFile;
    // The settings are no part of the work a monitor on this thread follows.
    vexlo::ScopedWorkMonitor unmonitored(nullptr);
    auto file =
        AtomicFile::Create(path.c_str(), AtomicFile::Sync::Always, text.size(), kNewFileMode);
    if (!file) return FailWrite(errno, "cannot write " + path);
    if (!file->Write(std::as_bytes(std::span(text.data(), text.size()))) || !file->Commit()) {
        return FailWrite(errno, "cannot write " + path);
    }
    return ERROR_SUCCESS;
}

// Moves a file too large to read out of the way, to the first of
// "<file>.bad", ".bad.1" ... that does not exist yet.
LSTATUS SetAsideTooLarge(const std::string& path) {
    std::string target = ReplacementTarget(path);
    for (int number = 0; number < kMaximumDamagedCopies; ++number) {
        std::string copy = target + std::string(kDamagedFileExtension);
        if (number > 0) copy += '.' + std::to_string(number);
        if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) {
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) return FailWrite(errno, "cannot move " + target + " aside");
    }
    return Fail(ERROR_CANTWRITE, "too many set-aside copies of " + target);
}

// Keeps the text of a damaged file beside it as "<file>.bad", or the first of
// ".bad.1", ".bad.2" ... that does not exist yet.
LSTATUS SetAsideDamaged(const std::string& path, std::string_view text) {
    std::string target = ReplacementTarget(path);
    for (int number = 0; number < kMaximumDamagedCopies; ++number) {
        std::string copy = target + std::string(kDamagedFileExtension);
        if (number > 0) copy += '.' + std::to_string(number);
        int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return FailWrite(errno, "cannot create " + copy);
        }
        LSTATUS status = WriteAll(fd, text, copy);
        if (status == ERROR_SUCCESS && fsync(fd) != 0)
            status = FailWrite(errno, "cannot sync " + copy);
        if (close(fd) != 0 && status == ERROR_SUCCESS)
            status = FailWrite(errno, "cannot close " + copy);
        if (status != ERROR_SUCCESS) {
            unlink(copy.c_str());
            return status;
        }
        return ERROR_SUCCESS;
    }
    return Fail(ERROR_CANTWRITE, "too many set-aside copies of " + target);
}

// An exclusive flock held for one read-modify-write. Every process that
// changes the file takes it, so no change is made from a stale read.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Closing the descriptor releases the lock; the lock file holds no data.
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }

    // `fallback` (may be empty) is locked instead when the lock file neither
    // exists nor can be made (a folder the user may not write to); every
    // process then finds it so, and locks the same file.
    LSTATUS Acquire(const std::string& path, const std::string& fallback = {}) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
        if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
            fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a lock needs no write access
            if (fd_ < 0 && errno == ENOENT && !fallback.empty()) {
                fd_ = open(fallback.c_str(), O_RDONLY | O_CLOEXEC);
            }
        }
        if (fd_ < 0) return FailWrite(errno, "cannot open the lock file " + path);
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) return FailWrite(errno, "cannot lock " + path);
        }
        return ERROR_SUCCESS;
    }

private:
    int fd_ = -1;
};

// One version of a file on disk: a rewrite gives a new inode (or, in place,
// a new size or time stamp).
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit FileVersion(const struct stat& status)
        : device(status.st_dev),
          inode(status.st_ino),
          size(status.st_size),
          modified(status.st_mtim),
          changed(status.st_ctim) {}

    bool operator==(const FileVersion& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The document last read or written, with the version of the file it stands
// for. A profile operation opens its key and reads its value, each a read of
// the file, and a dialog's load or save is six operations: a file that has
// not changed is parsed once.
struct CachedDocument {
    std::string path;
    std::optional<FileVersion> version;
    std::shared_ptr<const RegistryDocument> document;
};
std::mutex cacheMutex;
CachedDocument cachedDocument;

void RememberDocument(const std::string& path, const FileVersion& version,
                      std::shared_ptr<const RegistryDocument> document) {
    std::lock_guard lock(cacheMutex);
    cachedDocument = CachedDocument{path, version, std::move(document)};
}

std::shared_ptr<const RegistryDocument> RememberedDocument(const std::string& path,
                                                           const FileVersion& version) {
    std::lock_guard lock(cacheMutex);
    if (cachedDocument.path != path || !cachedDocument.version ||
        !(*cachedDocument.version == version)) {
        return nullptr;
    }
    return cachedDocument.document;
}

// The document of the file at `path`, parsed or remembered; ERROR_FILE_TOO_LARGE
// (without reading it) for a file larger than kMaximumFileBytes.
LSTATUS ReadDocument(const std::string& path, std::shared_ptr<const RegistryDocument>& document) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Fail(ERROR_FILE_NOT_FOUND, path + " does not exist");
        return Fail(ERROR_CANTREAD, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        int error = errno;
        close(fd);
        return Fail(ERROR_CANTREAD, "cannot read " + path + ": " + std::strerror(error));
    }
    if (status.st_size > kMaximumFileBytes) {
        close(fd);
        return Fail(ERROR_FILE_TOO_LARGE, path + " is larger than a settings file can be");
    }
    const FileVersion version(status);
    if (auto remembered = RememberedDocument(path, version)) {
        close(fd);
        document = std::move(remembered);
        return ERROR_SUCCESS;
    }
    close(fd);
    std::string text;
    LSTATUS result = ReadWholeFile(path, text);
    if (result != ERROR_SUCCESS) return result;
    auto parsed = std::make_shared<const RegistryDocument>(ParseRegistryFile(text));
    // Time stamps are as coarse as the kernel's clock tick: a file changed
    // within the last two seconds could change again, to the same size, without
    // a new stamp. Such a read is not remembered (our own writes are).
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t lastChange = std::max(status.st_mtim.tv_sec, status.st_ctim.tv_sec);
    if (now.tv_sec - lastChange >= 2) RememberDocument(path, version, parsed);
    document = std::move(parsed);
    return ERROR_SUCCESS;
}

// What a file too large to read reads as: nothing, and damaged, so that the
// next change sets it aside.
std::shared_ptr<const RegistryDocument> TooLargeDocument() {
    auto document = std::make_shared<RegistryDocument>();
    document->sections.emplace_back();
    document->damaged = true;
    return document;
}

// One read-modify-write of an application key's file: its lock, held from
// the read to the write, and the document as it will be written.
struct PendingChange {
    std::string path;
    std::string lockPath;
    std::string keyPrefix;
    FileLock lock;
    std::shared_ptr<RegistryDocument> document;
    bool tooLarge = false;  // the file was too large to read: it is moved aside whole
    bool changed = false;
};

// The changes of the ChangeBatch alive on this thread, one per file; null
// without a batch.
struct BatchedChanges {
    std::vector<std::unique_ptr<PendingChange>> changes;

    PendingChange* Find(const std::string& path) {
        for (auto& change : changes) {
            if (change->path == path) return change.get();
        }
        return nullptr;
    }
};
thread_local std::unique_ptr<BatchedChanges> currentBatch;

// Takes the file's lock and reads it, for a change.
LSTATUS BeginChange(const RegistryKeyObject& key, PendingChange& change) {
    change.path = ApplicationFilePath(key);
    change.lockPath = LockFilePath(key);
    change.keyPrefix = KeyPrefix(key);
    LSTATUS status = change.lock.Acquire(change.lockPath, change.path);
    if (status != ERROR_SUCCESS) return status;
    std::shared_ptr<const RegistryDocument> current;
    status = ReadDocument(change.path, current);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_KEY_DELETED;
    change.tooLarge = status == ERROR_FILE_TOO_LARGE;
    if (status != ERROR_SUCCESS && !change.tooLarge) return status;
    if (change.tooLarge) current = TooLargeDocument();
    change.document = std::make_shared<RegistryDocument>(*current);
    return ERROR_SUCCESS;
}

// Writes a change that changed anything. A damaged file is set aside first,
// so that what could not be read is not lost with the rewrite; one too large
// to read is moved aside whole.
LSTATUS FinishChange(PendingChange& change) {
    if (!change.changed) return ERROR_SUCCESS;
    LSTATUS status = ERROR_SUCCESS;
    if (change.tooLarge) {
        status = SetAsideTooLarge(change.path);
        if (status != ERROR_SUCCESS) return status;
    } else if (change.document->damaged) {
        std::string text;
        status = ReadWholeFile(change.path, text);
        if (status == ERROR_SUCCESS) status = SetAsideDamaged(change.path, text);
        if (status != ERROR_SUCCESS) return status;
    }
    change.document->damaged = false;  // what is written is clean
    const std::string text = FormatRegistryFile(*change.document, change.keyPrefix);
    if (text.size() > static_cast<std::size_t>(kMaximumFileBytes)) {
        // It would be set aside unread the next time; better refused now.
        return Fail(ERROR_CANTWRITE, "the settings would be larger than a settings file can be");
    }
    status = ReplaceFile(change.path, text);
    struct stat written {};
    if (status == ERROR_SUCCESS && stat(change.path.c_str(), &written) == 0) {
        RememberDocument(change.path, FileVersion(written), change.document);
    }
    return status;
}

// The application key's document as it is on disk now, or as the batch on
// this thread has changed it. A file that has gone away means the key was
// deleted under the caller.
LSTATUS LoadDocument(const RegistryKeyObject& key,
                     std::shared_ptr<const RegistryDocument>& document) {
    const std::string path = ApplicationFilePath(key);
    if (currentBatch != nullptr) {
        if (const PendingChange* change = currentBatch->Find(path)) {
            document = change->document;
            return ERROR_SUCCESS;
        }
    }
    LSTATUS status = ReadDocument(path, document);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_KEY_DELETED;
    if (status == ERROR_FILE_TOO_LARGE) {
        document = TooLargeDocument();
        return ERROR_SUCCESS;
    }
    return status;
}

using DocumentEdit = std::function<LSTATUS(RegistryDocument& document, bool& changed)>;

// The batch's copy of the application key's file, begun (locked and read)
// by the batch's first change to it.
LSTATUS ModifyInBatch(BatchedChanges& batch, const RegistryKeyObject& key,
                      const DocumentEdit& edit) {
    PendingChange* change = batch.Find(ApplicationFilePath(key));
    if (change == nullptr) {
        auto begun = std::make_unique<PendingChange>();
        const LSTATUS status = BeginChange(key, *begun);
        if (status != ERROR_SUCCESS) return status;
        change = batch.changes.emplace_back(std::move(begun)).get();
    }
    bool changed = false;
    const LSTATUS status = edit(*change->document, changed);
    change->changed = change->changed || changed;
    return status;
}

// Runs `edit` on the application key's file under its lock and writes the
// result when it reports a change; in a batch, on the batch's copy, which
// the batch's Commit writes.
LSTATUS ModifyApplicationFile(const RegistryKeyObject& key, const DocumentEdit& edit) {
    if (currentBatch != nullptr) return ModifyInBatch(*currentBatch, key, edit);
    PendingChange change;
    LSTATUS status = BeginChange(key, change);
    if (status != ERROR_SUCCESS) return status;
    status = edit(*change.document, change.changed);
    if (status != ERROR_SUCCESS) return status;
    return FinishChange(change);
}

// Whether the batch on this thread holds the lock at `lockPath` already (a
// second flock of it from this process would wait for itself).
bool BatchHoldsLock(const std::string& lockPath) {
    if (currentBatch == nullptr) return false;
    for (const auto& change : currentBatch->changes) {
        if (change->lockPath == lockPath) return true;
    }
    return false;
}

// The company key's file for `name`, created with an empty document when no
// spelling of it exists. `key` is at the company level; on success it names
// the application key.
LSTATUS OpenApplicationKey(RegistryKeyObject& key, const std::string& name, bool create,
                           bool& created) {
    std::string directory = CompanyDirectory(key);
    std::string fileName = name + std::string(kApplicationFileExtension);
    auto use = [&](const std::string& found) {
        key.applicationFile = found;
        key.applicationName = found.substr(0, found.size() - kApplicationFileExtension.size());
    };
    if (auto found = FindEntry(directory, fileName, EntryKind::RegularFile)) {
        use(*found);
        return ERROR_SUCCESS;
    }
    if (!create) return Fail(ERROR_FILE_NOT_FOUND, "no key " + name + " in " + directory);
    use(fileName);
    FileLock lock;
    LSTATUS status = ERROR_SUCCESS;
    if (!BatchHoldsLock(LockFilePath(key))) {
        status = lock.Acquire(LockFilePath(key));
        if (status != ERROR_SUCCESS) return status;
    }
    if (auto found = FindEntry(directory, fileName, EntryKind::RegularFile)) {
        use(*found);  // another process made it meanwhile
        return ERROR_SUCCESS;
    }
    RegistryDocument empty;
    empty.sections.emplace_back();
    status = ReplaceFile(ApplicationFilePath(key), FormatRegistryFile(empty, KeyPrefix(key)));
    created = status == ERROR_SUCCESS;
    return status;
}

LSTATUS OpenCompanyKey(RegistryKeyObject& key, const std::string& name, bool create,
                       bool& created) {
    if (auto found = FindEntry(key.configDirectory, name, EntryKind::Directory)) {
        key.companyName = *found;
        return ERROR_SUCCESS;
    }
    if (!create) return Fail(ERROR_FILE_NOT_FOUND, "no key " + name + " in " + key.configDirectory);
    LSTATUS status = MakeConfigDirectory(key.configDirectory);
    if (status != ERROR_SUCCESS) return status;
    std::string path = key.configDirectory + '/' + name;
    if (mkdir(path.c_str(), 0777) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        return FailWrite(errno, "cannot create the directory " + path);
    }
    auto found = FindEntry(key.configDirectory, name, EntryKind::Directory);
    if (!found) return Fail(ERROR_ACCESS_DENIED, path + " is not a directory");
    key.companyName = *found;
    return ERROR_SUCCESS;
}

LSTATUS OpenSection(RegistryKeyObject& key, const std::string& path, bool create, bool& created) {
    std::shared_ptr<const RegistryDocument> document;
    LSTATUS status = LoadDocument(key, document);
    if (status != ERROR_SUCCESS) return status;
    if (const RegistrySection* section = FindSection(*document, path)) {
        key.sectionPath = section->path;
        return ERROR_SUCCESS;
    }
    if (!create)
        return Fail(ERROR_FILE_NOT_FOUND, "no key " + path + " in " + ApplicationFilePath(key));
    std::string stored;
    status = ModifyApplicationFile(key, [&](RegistryDocument& current, bool& changed) {
        stored = EnsureSection(current, path, changed).path;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    key.sectionPath = stored;
    created = true;
    return ERROR_SUCCESS;
}

// Walks from `key` down the names of `subKey`, creating what is missing when
// `create` is set. `created` tells whether the last key was made by this call.
LSTATUS WalkKeyPath(RegistryKeyObject& key, LPCSTR subKey, bool create, bool& created) {
    created = false;
    std::string_view path = subKey != nullptr ? subKey : "";
    if (path.starts_with('\\')) return Fail(ERROR_BAD_PATHNAME, "a key path starts with '\\'");
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('\\', start), path.size());
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& name : names) {
        if (!IsStorableKeyName(name)) {
            return Fail(ERROR_INVALID_PARAMETER, "the key name \"" + name + "\" cannot be stored");
        }
    }
    bool mayCreate = (key.access & KEY_CREATE_SUB_KEY) != 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        created = false;
        LSTATUS status = ERROR_SUCCESS;
        switch (key.level) {
            case Level::Root: {
                if (!NamesEqual(names[i], "software")) {
                    return create ? Fail(ERROR_ACCESS_DENIED, "only software can be below the root")
                                  : Fail(ERROR_FILE_NOT_FOUND, "no key " + names[i]);
                }
                auto directory = ConfigDirectory();
                if (!directory) return Fail(ERROR_FILE_NOT_FOUND, "the home directory is unknown");
                key.level = Level::Software;
                key.configDirectory = *directory;
                break;
            }
            case Level::Software:
                status = OpenCompanyKey(key, names[i], create && mayCreate, created);
                key.level = Level::Company;
                break;
            case Level::Company:
                status = OpenApplicationKey(key, names[i], create && mayCreate, created);
                key.level = Level::Application;
                break;
            case Level::Application: {
                std::string sectionPath = key.sectionPath;
                std::size_t depth =
                    sectionPath.empty()
                        ? 0
                        : static_cast<std::size_t>(std::ranges::count(sectionPath, '\\')) + 1;
                if (depth + (names.size() - i) > kMaximumKeyDepth) {
                    return Fail(ERROR_INVALID_PARAMETER,
                                "the key path is deeper than a key may lie");
                }
                for (; i < names.size(); ++i) {
                    if (!sectionPath.empty()) sectionPath.push_back('\\');
                    sectionPath += names[i];
                }
                status = OpenSection(key, sectionPath, create && mayCreate, created);
                break;
            }
        }
        if (status == ERROR_FILE_NOT_FOUND && create && !mayCreate) {
            return Fail(ERROR_ACCESS_DENIED, "the parent key was not opened for creating subkeys");
        }
        if (status != ERROR_SUCCESS) return status;
        // Only the caller's key is checked for the right to create; the keys
        // passed on the way are this call's own.
        mayCreate = true;
    }
    return ERROR_SUCCESS;
}

LSTATUS OpenOrCreate(HKEY hKey, LPCSTR subKey, REGSAM access, bool create, PHKEY result,
                     LPDWORD disposition) {
    auto key = Resolve(hKey);
    if (!key) return Fail(ERROR_INVALID_HANDLE, "the key handle is not open");
    bool created = false;
    LSTATUS status = WalkKeyPath(*key, subKey, create, created);
    if (status != ERROR_SUCCESS) return status;
    key->access = access;
    *result = NewHandle(std::move(*key));
    if (disposition != nullptr)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
    if (phkResult == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no place for the key handle");
    *phkResult = nullptr;
    if (ulOptions != 0) return Fail(ERROR_INVALID_PARAMETER, "unsupported open options");
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR /*lpClass*/,
                        DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no place for the key handle");
    *phkResult = nullptr;
    if (Reserved != 0) return Fail(ERROR_INVALID_PARAMETER, "the reserved argument is not 0");
    if (dwOptions != REG_OPTION_NON_VOLATILE) {
        return Fail(ERROR_INVALID_PARAMETER, "only non-volatile keys can be created");
    }
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr) return Fail(ERROR_INVALID_PARAMETER, "the reserved argument is set");
    if (lpData != nullptr && lpcbData == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, "a data buffer without its size");
    }
    auto key = Resolve(hKey);
    if (!key) return Fail(ERROR_INVALID_HANDLE, "the key handle is not open");
    if ((key->access & KEY_QUERY_VALUE) == 0) {
        return Fail(ERROR_ACCESS_DENIED, "the key was not opened for reading values");
    }
    std::string_view name = lpValueName != nullptr ? lpValueName : "";
    if (key->level != Level::Application) {
        return Fail(ERROR_FILE_NOT_FOUND, "this key holds no values");
    }
    std::shared_ptr<const RegistryDocument> document;
    LSTATUS status = LoadDocument(*key, document);
    if (status != ERROR_SUCCESS) return status;
    const RegistrySection* section = FindSection(*document, key->sectionPath);
    if (section == nullptr)
        return Fail(ERROR_KEY_DELETED, "the key " + key->sectionPath + " is gone");
    const RegistryValue* value = FindValue(*section, name);
    if (value == nullptr) return Fail(ERROR_FILE_NOT_FOUND, "no value " + std::string(name));
    if (value->data.size() > DWORD{0xFFFFFFFF}) {
        return Fail(ERROR_CANTREAD, "the value " + std::string(name) + " is too large");
    }
    auto byteCount = static_cast<DWORD>(value->data.size());
    if (lpType != nullptr) *lpType = value->type;
    if (lpData != nullptr) {
        if (*lpcbData < byteCount) {
            *lpcbData = byteCount;
            return Fail(ERROR_MORE_DATA, "the buffer is smaller than the value");
        }
        if (byteCount > 0) std::memcpy(lpData, value->data.data(), byteCount);
    }
    if (lpcbData != nullptr) *lpcbData = byteCount;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    if (Reserved != 0) return Fail(ERROR_INVALID_PARAMETER, "the reserved argument is not 0");
    if (lpData == nullptr && cbData > 0) return Fail(ERROR_INVALID_PARAMETER, "no data");
    std::string_view name = lpValueName != nullptr ? lpValueName : "";
    if (name.find_first_of("\r\n") != std::string_view::npos) {
        return Fail(ERROR_INVALID_PARAMETER, "a value name with a line break cannot be stored");
    }
    auto key = Resolve(hKey);
    if (!key) return Fail(ERROR_INVALID_HANDLE, "the key handle is not open");
    if ((key->access & KEY_SET_VALUE) == 0) {
        return Fail(ERROR_ACCESS_DENIED, "the key was not opened for writing values");
    }
    if (key->level != Level::Application) {
        return Fail(ERROR_ACCESS_DENIED, "this key holds no values");
    }
    std::vector<BYTE> data(lpData, lpData + cbData);
    return ModifyApplicationFile(*key, [&](RegistryDocument& document, bool& changed) {
        RegistrySection* section = FindSection(document, key->sectionPath);
        if (section == nullptr)
            return Fail(ERROR_KEY_DELETED, "the key " + key->sectionPath + " is gone");
        // Storing what is already stored changes nothing and writes nothing.
        const RegistryValue* stored = FindValue(*section, name);
        changed = stored == nullptr || stored->type != dwType || stored->data != data;
        if (changed) SetValue(*section, name, dwType, std::move(data));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    {
        std::lock_guard lock(liveKeysMutex);
        if (liveKeys.erase(hKey) == 0)
            return Fail(ERROR_INVALID_HANDLE, "the key handle is not open");
    }
    delete hKey;
    return ERROR_SUCCESS;
}

namespace vexlo::registry {

ChangeBatch::ChangeBatch() : outer_(currentBatch == nullptr) {
    if (outer_) currentBatch = std::make_unique<BatchedChanges>();
}

ChangeBatch::~ChangeBatch() {
    if (!outer_) return;
    currentBatch.reset();  // the locks go with it
}

LSTATUS ChangeBatch::Commit() {
    if (!outer_ || currentBatch == nullptr) return ERROR_SUCCESS;
    LSTATUS result = ERROR_SUCCESS;
    std::optional<vexlo::PlatformError> firstFailure;
    for (auto& change : currentBatch->changes) {
        const LSTATUS status = FinishChange(*change);
        if (status == ERROR_SUCCESS || result != ERROR_SUCCESS) continue;
        result = status;
        if (const vexlo::PlatformError* error = vexlo::LastPlatformError()) firstFailure = *error;
    }
    currentBatch.reset();
    if (firstFailure) vexlo::SetLastPlatformError(std::move(*firstFailure));
    return result;
}

std::optional<std::string> CompanyFolder(std::string_view company) {
    auto directory = ConfigDirectory();
    if (!directory) return std::nullopt;
    return *directory + '/' + std::string(company);
}

}  // namespace vexlo::registry
