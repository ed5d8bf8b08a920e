#include "store_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <QDir>
#include <QFile>

#include "folder_ops.h"
#include "store_log.h"
#include "unique_fd.h"

namespace vyx {

namespace {

// A hostile tree may be deep; each level holds a descriptor, so the walk
// stops well before the process runs out of them. What lies deeper stays
// (and the removal says so).
constexpr int kMaxRemovalDepth = 64;

// What becomes of the entry itself once what it holds is gone.
enum class Entry { kRemove, kKeep };

// `keep`: a name that stays in the folder itself when the entry is kept
// (never one deeper down).
bool removeEntryAt(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path, int depth,
                   Entry entry = Entry::kRemove, const QByteArray &keep = {});

bool removeContentsAt(int dirFd, std::uint64_t mountId, const QString &path, int depth, const QByteArray &keep = {}) {
  std::vector<QByteArray> names;
  if (!listFolder(dirFd, names)) {
    logStoreError("cannot read", path, errnoText(errno));
    return false;
  }
  bool complete = true;
  // One entry at a time, each closed before the next: the walk holds one
  // descriptor per level of the tree, however many entries a level has.
  for (const QByteArray &name : names) {
    if (!keep.isEmpty() && name == keep) continue;
    complete = removeEntryAt(dirFd, name, mountId, path + QLatin1Char('/') + QFile::decodeName(name), depth) && complete;
  }
  return complete;
}

bool removeEntryAt(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path, int depth,
                   Entry entry, const QByteArray &keep) {
  struct stat st {};
  if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT) return true;
    logStoreError("cannot remove", path, errnoText(error));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (entry == Entry::kKeep) return true;
    if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno == ENOENT) return true;
    logStoreError("cannot remove", path, errnoText(errno));
    return false;
  }
  if (depth >= kMaxRemovalDepth) {
    logStoreError("left in place", path, QStringLiteral("more than %1 folders deep").arg(kMaxRemovalDepth));
    return false;
  }
  {
    // O_NOFOLLOW: should the folder have been swapped for a link since the
    // look above, the open fails and the link is not followed.
    UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) {
      if (errno == ENOENT) return true;
      logStoreError("cannot remove", path, errnoText(errno));
      return false;
    }
    // A file system mounted inside the tree is not the store's: it stays,
    // with everything on it.
    const auto subMount = mountIdOf(sub.get());
    if (!subMount) {
      logStoreError("left in place", path, QStringLiteral("its mount cannot be told"));
      return false;
    }
    if (*subMount != mountId) {
      logStoreError("left in place", path, QStringLiteral("another file system is mounted there"));
      return false;
    }
    if (!removeContentsAt(sub.get(), mountId, path, depth + 1, entry == Entry::kKeep ? keep : QByteArray()))
      return false;
  }
  if (entry == Entry::kKeep) return true;
  if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  logStoreError("cannot remove", path, errnoText(errno));
  return false;
}

}  // namespace

bool removeEntry(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path) {
  if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) return false;
  return removeEntryAt(dirFd, name, mountId, path, 0);
}

bool emptyEntry(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path, const QByteArray &keep) {
  if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) return false;
  return removeEntryAt(dirFd, name, mountId, path, 0, Entry::kKeep, keep);
}

bool removeContents(int dirFd, std::uint64_t mountId, const QString &path) {
  return removeContentsAt(dirFd, mountId, path, 0);
}

std::optional<std::uint64_t> storeMount(const StoreDir &dir) {
  const auto id = mountIdOf(dir.fd.get());
  if (!id) logStoreError("not used", dir.path, QStringLiteral("its mount cannot be told"));
  return id;
}

EntryHolder openEntryHolder(const QString &path) {
  EntryHolder holder;
  auto [holderPath, name] = splitPath(path);
  if (holderPath.isEmpty() || name.isEmpty()) return holder;
  holder.dir = openStoreDir(holderPath);
  holder.name = std::move(name);
  holder.path = QDir::cleanPath(path);
  if (holder.dir.usable()) holder.mount = storeMount(holder.dir);
  return holder;
}

bool removePath(const QString &path) {
  if (path.isEmpty()) return true;
  const EntryHolder holder = openEntryHolder(path);
  if (!holder.mount) return holder.dir.state == DirState::kMissing && !holder.name.isEmpty();
  return removeEntry(holder.dir.fd.get(), holder.name, *holder.mount, holder.path);
}

}  // namespace vyx
