// The file-system ground under the finger store. The service runs as root and
// keeps biometric templates, so it takes nothing it finds on disk on trust:
// folders are opened one component at a time without following links, every
// later step works relative to an open folder (so a name cannot be swapped
// for a link between a check and its use), and a folder or file that another
// account owns or could write is refused, never used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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
  kMissing,  // not there (or it could not be made)
  kRefused,  // there, but a link, not a folder, or open to another account
};

// A folder of the store, open for work relative to it.
struct StoreDir {
  DirState state = DirState::kMissing;
  UniqueFd fd;       // the folder itself (usable only)
  UniqueFd parent;   // the folder that holds it, to remove it from there
  QByteArray name;   // its name in `parent`
  QString path;      // for log lines
  bool usable() const { return state == DirState::kUsable; }
};

// Opens the absolute `path`, one component at a time, never following a
// link. Every folder above the last must be owned by root or the service
// and writable by no one else (a sticky folder, such as /tmp, may be
// writable by all: nobody can take another's entry from it); the last must
// be the service's own and writable by no one else. With a non-zero
// `createMode`, missing folders are made: the last with that mode, those
// above it with 0755, exactly, whatever the umask. A refusal is logged with
// its reason.
StoreDir openStoreDir(const QString &path, mode_t createMode = 0);

// The folders directly in `parent` that the store may use (as
// openStoreSubdir opens them); entries that are no folder are passed over.
std::vector<StoreDir> usableSubfolders(const StoreDir &parent);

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

// The names in the open folder `dirFd`, without "." and "..".
std::vector<QByteArray> folderEntries(int dirFd);

// Removes the entry `name` of the folder `dirFd` as it is: a link is
// removed itself, a file only loses this name, a FIFO or device is never
// opened, a folder is emptied the same way (its links are never followed)
// and then removed. Nothing's mode, owner or content changes. True when the
// entry is gone.
bool removeEntry(int dirFd, const QByteArray &name);

// Gives the entry `from` of `dirFd` the name `to` in the same folder, unless
// `to` exists in any form (file, link, dangling link, folder, FIFO): then
// nothing changes. Never copies. True on success.
bool renameNoReplace(int dirFd, const QByteArray &from, const QByteArray &to);

}  // namespace vyx
