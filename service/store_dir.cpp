#include "store_dir.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>

#include "folder_ops.h"
#include "store_log.h"
#include "store_trust.h"

namespace vyx {

namespace {

// Links followed on one path at most, as the kernel allows when it follows
// them itself: a loop ends here.
constexpr int kMaxLinks = 40;

void logRefusal(const QString &path, const QString &reason) { logStoreFinding("not used", path, reason); }

// What an entry that is not a folder is, for a refusal.
QString kindOf(int dirFd, const QByteArray &name) {
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return QStringLiteral("a symbolic link");
  return QStringLiteral("not a folder");
}

// Logs why `path` is refused, then gives up `out` marked refused.
StoreDir refused(StoreDir &out, const QString &path, const QString &reason) {
  logRefusal(path, reason);
  out.state = DirState::kRefused;
  out.reason = path + QStringLiteral(": ") + reason;
  return std::move(out);
}

// The same for a folder that could not be looked at (an error, not a
// finding about the folder).
StoreDir failed(StoreDir &out, const QString &path, int error) {
  const QString reason = errnoText(error);
  logStoreError("cannot open", path, reason);
  out.state = DirState::kError;
  out.reason = path + QStringLiteral(": ") + reason;
  return std::move(out);
}

// The path without its last name ("/a/b" gives "/a", "/a" gives "/").
QByteArray parentOf(const QByteArray &path) {
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Which rule a folder must meet: that of a folder on the way, of the
// store's own folders, or none (any folder).
enum class FolderRule { kOnTheWay, kOwn, kAny };

// Opens (and with `createMode` makes) the folder `name` of `dirFd`. The
// result is usable or refused as `rule` asks. `path` is only for the log.
StoreDir openFolder(int dirFd, const QByteArray &name, const QString &path, FolderRule rule, mode_t createMode) {
  StoreDir out;
  out.path = path;
  out.name = name;
  const bool last = rule != FolderRule::kOnTheWay;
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
      if (::fchmodat(dirFd, name.constData(), mode, 0) != 0) logStoreError("cannot set the mode", path, errnoText(errno));
      // The new entry is on disk only once the folder holding it is (which
      // may be open only as a place on the way, so it is opened to sync).
      // Should that fail, a crash could take the new folder and whatever is
      // then saved in it: the folder goes again and the open fails, so
      // nothing is reported as stored that may not survive.
      if (!syncFolder(dirFd)) {
        const int error = errno;
        const QString holderPath = QFile::decodeName(parentOf(QFile::encodeName(path)));
        logStoreError("not kept", path,
                      QStringLiteral("the folder holding it cannot be flushed (%1): %2").arg(holderPath, errnoText(error)));
        if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
          logStoreError("cannot remove", path, errnoText(errno));
        out.state = DirState::kError;
        out.reason = holderPath + QStringLiteral(": ") + errnoText(error);
        return out;
      }
    } else if (errno != EEXIST) {
      const int error = errno;
      logStoreError("cannot create", path, errnoText(error));
      out.state = DirState::kError;
      out.reason = path + QStringLiteral(": ") + errnoText(error);
      return out;
    }
    fd = ::openat(dirFd, name.constData(), flags);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return out;
    // A link, or a file or FIFO in a folder's place: never followed, never
    // opened. Anything else is an error of the moment, not the folder's.
    if (error == ELOOP || error == ENOTDIR) return refused(out, path, kindOf(dirFd, name));
    return failed(out, path, error);
  }
  UniqueFd folder(fd);
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return failed(out, path, errno);
  if (rule != FolderRule::kAny) {
    if (const QString reason = folderReason(st, last); !reason.isEmpty()) return refused(out, path, reason);
  }
  out.state = DirState::kUsable;
  out.fd = std::move(folder);
  return out;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name) {
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

std::deque<QByteArray> componentsOf(const QByteArray &path) {
  std::deque<QByteArray> parts;
  for (const QByteArray &part : path.split('/'))
    if (!part.isEmpty() && part != ".") parts.push_back(part);
  return parts;
}

// Opens "/" as the first folder on the way; false (and `out` refused or
// failed) when it may not be trusted.
bool openRoot(UniqueFd &current, StoreDir &out, const QString &path) {
  current.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!current.valid() || ::fstat(current.get(), &st) != 0) {
    out = failed(out, path, errno);
    return false;
  }
  if (const QString reason = folderReason(st, false); !reason.isEmpty()) {
    out = refused(out, QStringLiteral("/"), reason);
    return false;
  }
  return true;
}

}  // namespace

namespace {

using FileId = std::pair<dev_t, ino_t>;

FileId idOf(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// The folder open as `fd` and every folder above it, up to "/", by device
// and inode: what a path names, however it is spelt. False (errno set) when
// a folder on the way up cannot be opened or looked at.
bool folderAndAncestors(int fd, std::set<FileId> &ids) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  ids.insert(idOf(st));
  UniqueFd current(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return false;
  // A path has at most PATH_MAX / 2 folders; "/" is its own parent.
  for (int level = 0; level < PATH_MAX / 2; ++level) {
    UniqueFd up(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat upSt {};
    if (!up.valid() || ::fstat(up.get(), &upSt) != 0) return false;
    if (!ids.insert(idOf(upSt)).second) return true;
    current = std::move(up);
  }
  return true;
}

// A symbolic link met on the way whose target is still being walked: where
// it lies, and the folders it may not lead to (the one holding it and
// those above), checked once the walk is back to `remaining` names.
struct PendingLink {
  std::size_t remaining;
  std::set<FileId> forbidden;
  QString path;
};

}  // namespace

std::pair<QString, QByteArray> splitPath(const QString &path) {
  const QString clean = QDir::cleanPath(path);
  const int slash = clean.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {QString(), QFile::encodeName(clean)};
  return {slash == 0 ? QStringLiteral("/") : clean.left(slash), QFile::encodeName(clean.mid(slash + 1))};
}

StoreDir openStoreDir(const QString &givenPath, mode_t createMode, Trust trust) {
  StoreDir out;
  out.path = givenPath;
  const QByteArray encoded = QFile::encodeName(givenPath);
  if (!encoded.startsWith('/')) return refused(out, givenPath, QStringLiteral("not an absolute path"));
  std::deque<QByteArray> parts = componentsOf(encoded);
  for (const QByteArray &part : parts)
    if (part == "..") return refused(out, givenPath, QStringLiteral("not a plain path"));
  if (parts.empty()) return refused(out, givenPath, QStringLiteral("not a plain path"));
  // The folder is named one way in log lines, however the path was written
  // ("data/" and "data" are one folder, and so are its user folders).
  const QString path = QDir::cleanPath(givenPath);
  out.path = path;

  UniqueFd current;
  if (!openRoot(current, out, path)) return out;
  // The path as walked so far (links replaced by their targets), for logs.
  QByteArray walked = "/";
  int links = 0;
  bool viaLink = false;
  // Links whose targets are being walked, the innermost last.
  std::vector<PendingLink> pending;
  // Once the names of a link's target are used up, the folder reached is
  // what the link leads to: it may be neither the folder holding the link
  // nor one above it (a link to "..", to its own folder or to "/" spelt in
  // any way would make the store's neighbours, or the whole system, look
  // like users to a reset). Nothing when all is well, else the refused
  // link and why.
  const QString loopReason = QStringLiteral("a symbolic link to the folder it lies in or one above it");
  struct Refusal {
    QString path;
    QString reason;
  };
  const auto linkLoop = [&pending, &parts, &loopReason](int reached) -> std::optional<Refusal> {
    while (!pending.empty() && pending.back().remaining >= parts.size()) {
      struct stat st {};
      // What cannot be looked at cannot be told apart from a loop.
      if (::fstat(reached, &st) != 0) return Refusal{pending.back().path, errnoText(errno)};
      if (pending.back().forbidden.count(idOf(st))) return Refusal{pending.back().path, loopReason};
      pending.pop_back();
    }
    return std::nullopt;
  };
  while (!parts.empty()) {
    const QByteArray name = parts.front();
    parts.pop_front();
    const bool last = parts.empty();
    const QByteArray here = joined(walked, name);
    if (name == "..") {
      // Only a link's target has these: the folder above the current one,
      // checked as any folder on the way.
      // (A link at the end of the path whose target ends in ".." is
      // refused below, so this is never the last name.)
      StoreDir up = openFolder(current.get(), name, QFile::decodeName(parentOf(walked)), FolderRule::kOnTheWay, 0);
      if (!up.usable()) {
        up.path = path;
        return up;
      }
      current = std::move(up.fd);
      walked = parentOf(walked);
      if (const auto loop = linkLoop(current.get())) return refused(out, loop->path, loop->reason);
      continue;
    }
    struct stat st {};
    if (::fstatat(current.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      // A link is followed only when only root could have made it and
      // nobody else can have given it a second name: root's (or the
      // service's) own, with one name, in a folder that passed the checks
      // above and that no one else may write, sticky or not (in a sticky
      // folder open to all, another account could add a hard link to one of
      // root's links where the kernel does not forbid it).
      const QString linkPath = QFile::decodeName(here);
      if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return refused(out, linkPath, QStringLiteral("a symbolic link owned by uid %1").arg(st.st_uid));
      if (st.st_nlink != 1)
        return refused(out, linkPath, QStringLiteral("a symbolic link with %1 names (hard links)").arg(st.st_nlink));
      struct stat holder {};
      if (::fstat(current.get(), &holder) != 0) return failed(out, linkPath, errno);
      if (holder.st_mode & kWritableByOthers)
        return refused(out, linkPath,
                       QStringLiteral("a symbolic link in a folder writable by others (mode %1)")
                           .arg(holder.st_mode & 07777, 4, 8, QLatin1Char('0')));
      if (++links > kMaxLinks) return refused(out, linkPath, QStringLiteral("a symbolic link: too many links"));
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(current.get(), name.constData(), target, sizeof target);
      if (n < 0) return failed(out, linkPath, errno);
      if (n == 0 || n >= static_cast<ssize_t>(sizeof target))
        return refused(out, linkPath, QStringLiteral("a symbolic link without a usable target"));
      const QByteArray text(target, static_cast<int>(n));
      std::deque<QByteArray> targetParts = componentsOf(text);
      if (last) {
        viaLink = true;
        // A target that names no folder of its own ("/", ".", "..") cannot
        // be the store.
        if (targetParts.empty() || targetParts.back() == "..")
          return refused(out, linkPath, QStringLiteral("a symbolic link to %1").arg(QString::fromLocal8Bit(text)));
      }
      PendingLink link{parts.size(), {}, linkPath};
      if (!folderAndAncestors(current.get(), link.forbidden)) return failed(out, linkPath, errno);
      pending.push_back(std::move(link));
      parts.insert(parts.begin(), targetParts.begin(), targetParts.end());
      if (text.startsWith('/')) {
        if (!openRoot(current, out, path)) return out;
        walked = "/";
      }
      if (parts.empty()) return refused(out, linkPath, QStringLiteral("a symbolic link to /"));
      // A target of no names past its start ("/" or ".") leads where the
      // walk stands now.
      if (const auto loop = linkLoop(current.get())) return refused(out, loop->path, loop->reason);
      continue;
    }
    // A folder reached through a link (its own or one further up) is held
    // to the store's own rule even for a reset: only a folder that the
    // service alone may change is emptied through a link.
    const FolderRule rule = !last                                      ? FolderRule::kOnTheWay
                            : trust == Trust::kRemoveAll && links == 0 ? FolderRule::kAny
                                                                       : FolderRule::kOwn;
    StoreDir next = openFolder(current.get(), name, QFile::decodeName(here), rule, createMode);
    if (!next.usable()) {
      next.path = path;
      return next;
    }
    if (const auto loop = linkLoop(next.fd.get())) return refused(out, loop->path, loop->reason);
    if (last) {
      next.parent = std::move(current);
      next.path = path;
      next.viaLink = viaLink;
      return next;
    }
    current = std::move(next.fd);
    walked = here;
  }
  return out;  // not reached: the loop returns at the last name
}

StoreDir openStoreSubdir(const StoreDir &parent, const QByteArray &name, mode_t createMode) {
  StoreDir out;
  out.path = parent.path + QLatin1Char('/') + QFile::decodeName(name);
  if (!parent.usable()) {
    out.state = parent.state;
    out.reason = parent.reason;
    return out;
  }
  if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
    return refused(out, out.path, QStringLiteral("not a plain name"));
  StoreDir sub = openFolder(parent.fd.get(), name, out.path, FolderRule::kOwn, createMode);
  if (sub.usable()) {
    // The holder is kept open so the folder can be removed from it later.
    sub.parent.reset(::fcntl(parent.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!sub.parent.valid()) return failed(sub, out.path, errno);
  }
  return sub;
}

bool forEachEntry(const StoreDir &parent, const std::function<void(const QByteArray &, const struct stat &)> &visit) {
  std::vector<QByteArray> names;
  if (!listFolder(parent.fd.get(), names)) {
    logStoreError("cannot read", parent.path, errnoText(errno));
    return false;
  }
  bool complete = true;
  for (const QByteArray &name : names) {
    struct stat st {};
    if (::fstatat(parent.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: nothing to see.
      const int error = errno;
      if (error == ENOENT) continue;
      logStoreError("cannot look at", parent.path + QLatin1Char('/') + QFile::decodeName(name), errnoText(error));
      complete = false;
      continue;
    }
    visit(name, st);
  }
  return complete;
}

bool forEachUsableSubfolder(const StoreDir &parent, const std::function<void(const StoreDir &)> &visit) {
  if (!parent.usable()) return parent.state == DirState::kMissing;
  bool opened = true;
  const bool seen = forEachEntry(parent, [&](const QByteArray &name, const struct stat &st) {
    // A link in a user folder's place is named; other kinds of entry are
    // no user folder at all.
    if (S_ISLNK(st.st_mode)) logRefusal(parent.path + QLatin1Char('/') + QFile::decodeName(name), QStringLiteral("a symbolic link"));
    if (!S_ISDIR(st.st_mode)) return;
    const StoreDir sub = openStoreSubdir(parent, name);
    if (sub.state == DirState::kError) opened = false;
    if (sub.usable()) visit(sub);
  });
  return seen && opened;
}

}  // namespace vyx
