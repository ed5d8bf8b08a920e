// The file-system ground under the finger store. The service runs as root and
// keeps biometric templates, so it takes nothing it finds on disk on trust:
// folders are opened one component at a time without following links, every
// later step works relative to an open folder (so a name cannot be swapped
// for a link between a check and its use), and a folder or file that another
// account owns or could write is refused, never used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace vyx {

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// How the store found a folder.
enum class DirState {
  kUsable,   // open, and only the service can change it
  kMissing,  // not there
  kRefused,  // there, but a link it may not follow, not a folder, or open to another account
  kError,    // it could not be looked at or made (no descriptor left, an I/O error, a full disk)
};

// A folder of the store, open for work relative to it.
struct StoreDir {
  DirState state = DirState::kMissing;
  UniqueFd fd;       // the folder itself (usable only)
  UniqueFd parent;   // the folder that holds it, to remove it from there
  QByteArray name;   // its name in `parent`
  QString path;      // for log lines
  QString reason;    // "<folder>: <why>" when refused or unusable; empty otherwise
  // The last name of the path was a symbolic link that was followed: the
  // folder is the link's target, and `parent` and `name` are the target's.
  bool viaLink = false;
  bool usable() const { return state == DirState::kUsable; }
};

// How much a caller needs the folder at the end of a path to be the store's
// own.
enum class Trust {
  // Owned by the service and writable by no one else.
  kStore,
  // Any folder: a reset removes whatever the data root holds, whoever made
  // it. The folders on the way must still be trusted.
  kRemoveAll,
};

// Opens the absolute `path`, one component at a time. Every folder above the
// last must be owned by root or the service and writable by no one else (a
// sticky folder, such as /tmp, may be writable by all: nobody can take
// another's entry from it); the last must be the service's own and writable
// by no one else, unless `trust` says otherwise. A symbolic link on the way
// is followed only when only root could have made it: owned by root or the
// service, with one name, in a folder that passed these checks and that no
// one else may write (sticky or not). Its target is then checked as the
// path's own folders are, and may be neither the folder holding the link
// nor one above it, however it is spelt. A last folder reached through a
// link must be the service's own whatever `trust` says. With a non-zero
// `createMode`, missing folders are made: the last with that mode, those
// above it with 0755, exactly, whatever the umask; a folder made whose
// holder cannot then be flushed to disk is removed again and the open
// fails. A refusal is logged with its reason.
StoreDir openStoreDir(const QString &path, mode_t createMode = 0, Trust trust = Trust::kStore);

// Calls `visit` with the name of each entry directly in the usable folder
// `parent` and what it is (a link not followed). An entry gone since the
// listing is passed over. False when the walk could not see every entry:
// the folder could not be read, or an entry could not be looked at (both
// logged).
bool forEachEntry(const StoreDir &parent, const std::function<void(const QByteArray &, const struct stat &)> &visit);

// Calls `visit` with each folder directly in `parent` that the store may use
// (as openStoreSubdir opens them), one at a time: a walk over any number of
// users holds one folder open besides `parent`. Entries that are no folder
// are passed over (links and other kinds logged). False when the walk could
// not see every entry or could not open a folder for a reason other than
// what it is (no descriptor left, an I/O error): those are logged.
bool forEachUsableSubfolder(const StoreDir &parent, const std::function<void(const StoreDir &)> &visit);

// Opens the folder `name` inside the usable folder `parent` under the same
// rule as the last folder of openStoreDir (made with `createMode` when
// missing and the mode is not zero).
StoreDir openStoreSubdir(const StoreDir &parent, const QByteArray &name, mode_t createMode = 0);

// True when `st` (of an entry, not followed) describes a file the store may
// take as its own: a regular file of the service that no one else can write
// and that has no other name (a second name would be a way to reach the
// same bytes from elsewhere).
bool isOwnRegularFile(const struct stat &st);

// Why `st` is not such a file, for log lines; empty when it is.
QString notOwnFileReason(const struct stat &st);

// The names in the open folder `dirFd`, without "." and "..", into `names`.
// False (errno set) when the folder could not be read whole.
bool listFolder(int dirFd, std::vector<QByteArray> &names);

// The id of the mount that the open file `fd` lies on; nothing when the
// system does not tell. A folder mounted on itself keeps its device number
// but not its mount id, so this, not st_dev, tells a mount point.
std::optional<std::uint64_t> mountIdOf(int fd);

// Removes the entry `name` of the folder `dirFd` as it is: a link is
// removed itself, a file only loses this name, a FIFO or device is never
// opened, a folder is emptied the same way (its links are never followed)
// and then removed. Nothing's mode, owner or content changes. A folder on
// another mount than `mountId` (a file system mounted inside the tree) is
// left in place with all it holds. `path` names the entry in log lines.
// True when the entry is gone; every entry that stays is logged with why.
bool removeEntry(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path);

// Empties the entry `name` of the folder `dirFd` as removeEntry would
// remove it, but keeps the entry itself: a folder stays, empty but for an
// entry named `keep` directly in it (when not empty); an entry of any other
// kind stays as it is. True when nothing else is left inside it.
bool emptyEntry(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path,
                const QByteArray &keep = {});

// Removes everything inside the open folder `dirFd` as removeEntry does;
// true when it is empty afterwards.
bool removeContents(int dirFd, std::uint64_t mountId, const QString &path);

// Gives the entry `from` of `dirFd` the name `to` in the same folder, unless
// `to` exists in any form (file, link, dangling link, folder, FIFO): then
// nothing changes. Never copies. True on success.
bool renameNoReplace(int dirFd, const QByteArray &from, const QByteArray &to);

// Logs a finding of the store's own rules (a folder refused, an entry passed
// over) at warning priority, once per kind, whole path and reason for the
// life of the process: the same finding on every call would drown the log.
// The path and the reason are escaped as a caller's string is.
void logStoreFinding(const char *what, const QString &path, const QString &reason);

// Logs an error of the moment (an entry that cannot be opened, read or
// removed, one left in place) at warning priority, every time it happens:
// an administrator who repaired the cause and tries again learns from the
// log whether it is gone.
void logStoreError(const char *what, const QString &path, const QString &reason);

// Flushes the folder open as `fd` (also when open only as a place on the
// way, O_PATH) to disk. False (errno set) when it cannot be.
bool syncFolder(int fd);

// The system's text for the error number `error`, for log lines.
QString errnoText(int error);

}  // namespace vyx
