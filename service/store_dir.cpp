#include "store_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>

#include "service_log.h"

namespace vyx {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept {
  if (this != &other) reset(std::exchange(other.fd_, -1));
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// Bits that let someone other than the owner create, remove or rename
// entries of a folder, or change a file.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// A hostile tree may be deep; each level holds a descriptor, so the walk
// stops well before the process runs out of them. What lies deeper stays.
constexpr int kMaxRemovalDepth = 64;

void logRefusal(const QString &path, const QString &reason) {
  logDebug("vyx-fingerprint-driver    store   not used: %s: %s", loggable(path).constData(),
           reason.toUtf8().constData());
}

QString writableByOthers(mode_t mode) {
  return QStringLiteral("writable by others (mode %1)").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// Why a folder found on the way to the store may not be trusted; empty when
// it may. `last` asks the stricter rule of the store's own folders.
QString folderReason(const struct stat &st, bool last) {
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("not a folder");
  const uid_t self = ::geteuid();
  if (last) {
    if (st.st_uid != self) return QStringLiteral("owned by uid %1").arg(st.st_uid);
    if (st.st_mode & kWritableByOthers) return writableByOthers(st.st_mode);
    return {};
  }
  if (st.st_uid != 0 && st.st_uid != self) return QStringLiteral("owned by uid %1").arg(st.st_uid);
  if ((st.st_mode & kWritableByOthers) && !(st.st_mode & S_ISVTX)) return writableByOthers(st.st_mode);
  return {};
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Logs why `path` is refused, then gives up `out` marked refused.
StoreDir refused(StoreDir &out, const QString &path, const QString &reason) {
  logRefusal(path, reason);
  out.state = DirState::kRefused;
  return std::move(out);
}

// Opens (and with `createMode` makes) the folder `name` of `dirFd`. The
// result is usable or refused as `last` asks; `path` is only for the log.
StoreDir openFolder(int dirFd, const QByteArray &name, const QString &path, bool last, mode_t createMode) {
  StoreDir out;
  out.path = path;
  out.name = name;
  // Folders on the way are only passed through; the store's own are listed,
  // written and synced, so they are opened for reading.
  const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dirFd, name.constData(), flags);
  if (fd < 0 && errno == ENOENT && createMode != 0) {
    const mode_t mode = last ? createMode : 0755;
    if (::mkdirat(dirFd, name.constData(), mode) == 0) {
      // The umask may have taken bits off; the mode is set as meant. The
      // folder above is trusted, so nobody but the service can have put
      // something else under this name since.
      if (::fchmodat(dirFd, name.constData(), mode, 0) != 0)
        logDebug("vyx-fingerprint-driver    store   cannot set the mode of %s: %s", loggable(path).constData(),
                 std::strerror(errno));
      // The new entry is on disk only once the folder holding it is (which
      // may be open only as a place on the way, so it is opened to sync).
      UniqueFd holder(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (holder.valid()) ::fsync(holder.get());
    } else if (errno != EEXIST) {
      logDebug("vyx-fingerprint-driver    store   cannot create %s: %s", loggable(path).constData(),
               std::strerror(errno));
      return out;
    }
    fd = ::openat(dirFd, name.constData(), flags);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return out;
    // A link, or a file or FIFO in a folder's place: never followed, never
    // opened.
    return refused(out, path,
                   error == ELOOP || error == ENOTDIR ? QStringLiteral("not a folder") : errnoText(error));
  }
  UniqueFd folder(fd);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return refused(out, path, errnoText(errno));
  if (const QString reason = folderReason(st, last); !reason.isEmpty()) return refused(out, path, reason);
  out.state = DirState::kUsable;
  out.fd = std::move(folder);
  return out;
}

bool removeEntryAt(int dirFd, const QByteArray &name, int depth);

// Removes everything inside the open folder `dirFd`.
void removeContents(int dirFd, int depth) {
  for (const QByteArray &name : folderEntries(dirFd)) removeEntryAt(dirFd, name, depth);
}

bool removeEntryAt(int dirFd, const QByteArray &name, int depth) {
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT;
  if (depth < kMaxRemovalDepth) {
    // O_NOFOLLOW: should the folder have been swapped for a link since the
    // look above, the open fails and the link is not followed.
    UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.valid()) removeContents(sub.get(), depth + 1);
  }
  return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

StoreDir openStoreDir(const QString &path, mode_t createMode) {
  StoreDir out;
  out.path = path;
  const QByteArray encoded = QFile::encodeName(path);
  if (!encoded.startsWith('/')) return refused(out, path, QStringLiteral("not an absolute path"));
  QList<QByteArray> parts = encoded.split('/');
  parts.removeAll(QByteArray());
  parts.removeAll(QByteArray("."));
  if (parts.contains(QByteArray("..")) || parts.isEmpty())
    return refused(out, path, QStringLiteral("not a plain path"));

  UniqueFd current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!current.valid() || ::fstat(current.get(), &st) != 0) return refused(out, path, errnoText(errno));
  if (const QString reason = folderReason(st, false); !reason.isEmpty())
    return refused(out, QStringLiteral("/"), reason);
  QByteArray walked;
  for (int i = 0; i < parts.size(); ++i) {
    walked += '/' + parts[i];
    const bool last = i == parts.size() - 1;
    StoreDir next = openFolder(current.get(), parts[i], QFile::decodeName(walked), last, createMode);
    if (!next.usable()) {
      next.path = path;
      return next;
    }
    if (last) {
      next.parent = std::move(current);
      next.path = path;
      return next;
    }
    current = std::move(next.fd);
  }
  return out;  // not reached: parts is not empty
}

StoreDir openStoreSubdir(const StoreDir &parent, const QByteArray &name, mode_t createMode) {
  StoreDir out;
  out.path = parent.path + QLatin1Char('/') + QFile::decodeName(name);
  if (!parent.usable()) {
    out.state = parent.state;
    return out;
  }
  if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
    return refused(out, out.path, QStringLiteral("not a plain name"));
  StoreDir sub = openFolder(parent.fd.get(), name, out.path, true, createMode);
  if (sub.usable()) {
    // The holder is kept open so the folder can be removed from it later.
    sub.parent.reset(::fcntl(parent.fd.get(), F_DUPFD_CLOEXEC, 0));
  }
  return sub;
}

std::vector<StoreDir> usableSubfolders(const StoreDir &parent) {
  std::vector<StoreDir> folders;
  if (!parent.usable()) return folders;
  for (const QByteArray &name : folderEntries(parent.fd.get())) {
    // What is no folder at all is passed over quietly; a folder the store
    // may not use is logged by openStoreSubdir.
    struct stat st {};
    if (::fstatat(parent.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    StoreDir sub = openStoreSubdir(parent, name);
    if (sub.usable()) folders.push_back(std::move(sub));
  }
  return folders;
}

bool isOwnRegularFile(const struct stat &st) { return notOwnFileReason(st).isEmpty(); }

QString notOwnFileReason(const struct stat &st) {
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a symbolic link");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
  if (st.st_uid != ::geteuid()) return QStringLiteral("owned by uid %1").arg(st.st_uid);
  if (st.st_mode & kWritableByOthers) return writableByOthers(st.st_mode);
  if (st.st_nlink != 1) return QStringLiteral("%1 names (hard links)").arg(st.st_nlink);
  return {};
}

std::vector<QByteArray> folderEntries(int dirFd) {
  std::vector<QByteArray> names;
  // A descriptor of its own: readdir moves the position of the open file,
  // which a duplicate would share.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR *dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent *entry = ::readdir(dir)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

bool removeEntry(int dirFd, const QByteArray &name) {
  if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) return false;
  if (removeEntryAt(dirFd, name, 0)) return true;
  // A folder mounted in its place (the service's sandbox mounts the data
  // root so that it can write there) cannot be removed, only emptied: when
  // nothing is left in it, everything it held is gone.
  if (errno != EBUSY) return false;
  UniqueFd folder(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder.valid() && folderEntries(folder.get()).empty();
}

bool renameNoReplace(int dirFd, const QByteArray &from, const QByteArray &to) {
  if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails as well when the name
  // is taken in any form, and the old name is dropped afterwards. A file
  // left with both names would be nobody's finger: the new one goes again.
  if (::linkat(dirFd, from.constData(), dirFd, to.constData(), 0) != 0) return false;
  if (::unlinkat(dirFd, from.constData(), 0) == 0) return true;
  const int error = errno;
  ::unlinkat(dirFd, to.constData(), 0);
  errno = error;
  return false;
}

}  // namespace vyx
