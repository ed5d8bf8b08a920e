#include "finger_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <QDir>
#include <QFile>

#include "folder_ops.h"
#include "service_log.h"
#include "store_log.h"
#include "store_trust.h"
#include "unique_fd.h"

namespace vyx {

bool ensureDir(const QString &dir, QString *why) {
  const StoreDir root = openStoreDir(dir, kDataRootMode);
  if (why && !root.usable()) *why = root.reason.isEmpty() ? QStringLiteral("cannot be made") : root.reason;
  return root.usable();
}

bool isSafeName(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString userFeatureDir(const QString &userId) {
  return QStringLiteral("%1%2").arg(QString::fromLatin1(kDataRoot), userId);
}

QString paddedFingerId(int id) { return QStringLiteral("%1").arg(id, 2, 10, QLatin1Char('0')); }

QString fingerFilePath(const QString &featureDir, const QString &userId, int id, const QString &fingerName) {
  return QStringLiteral("%1/%2_%3_%4").arg(featureDir, userId, paddedFingerId(id), fingerName);
}

std::optional<FingerFile> parseFingerFileName(const QString &fileName, const QString &userId) {
  const QString prefix = userId + QLatin1Char('_');
  if (userId.isEmpty() || !fileName.startsWith(prefix)) return std::nullopt;
  const int idStart = prefix.size();
  const int idEnd = fileName.indexOf(QLatin1Char('_'), idStart);
  if (idEnd <= idStart || idEnd + 1 >= fileName.size()) return std::nullopt;
  const QString idText = fileName.mid(idStart, idEnd - idStart);
  for (QChar c : idText)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const int id = idText.toInt(&ok);
  if (!ok) return std::nullopt;
  FingerFile file;
  file.idText = idText;
  file.id = id;
  file.fingerName = fileName.mid(idEnd + 1);
  return file;
}

bool fitsFileName(const QString &name) { return QFile::encodeName(name).size() <= NAME_MAX; }

UserFolder UserFolder::open(const QString &featureDir) { return openAs(featureDir, false); }
UserFolder UserFolder::create(const QString &featureDir) { return openAs(featureDir, true); }

UserFolder UserFolder::openAs(const QString &featureDir, bool create) {
  UserFolder folder;
  folder.path_ = QDir::cleanPath(featureDir);
  const auto [rootPath, name] = splitPath(featureDir);
  folder.userId_ = QFile::decodeName(name);
  if (featureDir.isEmpty() || rootPath.isEmpty()) return folder;
  folder.root_ = openStoreDir(rootPath, create ? kDataRootMode : 0);
  folder.dir_ = openStoreSubdir(folder.root_, name, create ? kUserFolderMode : 0);
  // A folder that an earlier version made readable by all (only the
  // service can write it, so it is used) is made the service's alone.
  struct stat st {};
  if (folder.usable() && ::fstat(folder.fd(), &st) == 0 && (st.st_mode & 07777) != kUserFolderMode &&
      ::fchmod(folder.fd(), kUserFolderMode) == 0)
    logDebug("vyx-fingerprint-driver    store   %s made private (mode %o before)", loggable(folder.path_).constData(),
             static_cast<unsigned>(st.st_mode & 07777));
  return folder;
}

std::vector<FingerFile> UserFolder::fingers() const {
  std::vector<FingerFile> files;
  if (!usable()) return files;
  std::vector<QByteArray> names;
  if (!listFolder(fd(), names)) logStoreError("cannot read", path_, errnoText(errno));
  for (const QByteArray &name : names) {
    // Hidden names too: a user id may begin with a dot.
    auto file = parseFingerFileName(QFile::decodeName(name), userId_);
    if (!file) continue;
    file->path = path_ + QLatin1Char('/') + QFile::decodeName(name);
    struct stat st {};
    if (::fstatat(fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: nothing to see.
      if (const int error = errno; error != ENOENT) logStoreError("cannot look at", file->path, errnoText(error));
      continue;
    }
    if (const QString reason = notOwnFileReason(st); !reason.isEmpty()) {
      logStoreFinding("not a finger file", file->path, reason);
      continue;
    }
    // Listed (the framework may delete or rename it), but never read, so
    // it matches nothing: every save writes the whole file at once.
    if (st.st_size != kFingerFileSize)
      logStoreFinding("not a finger file", file->path,
                      QStringLiteral("%1 bytes, not %2").arg(st.st_size).arg(kFingerFileSize));
    file->fileName = name;
    file->size = st.st_size;
    files.push_back(std::move(*file));
  }
  // Largest first; equal sizes by name (the paths differ only in it).
  std::sort(files.begin(), files.end(), [](const FingerFile &a, const FingerFile &b) {
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
  return files;
}

namespace {

// Reads the open file `fd` (taken over) into `buffer`, after checking that
// it is a finger file of the size the service writes.
bool readOpenFingerFile(int fd, std::vector<unsigned char> &buffer) {
  buffer.assign(kFingerFileSize, 0);
  if (fd < 0) return false;
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !isOwnRegularFile(st)) return false;
  // Every save writes the whole file at once: one of another size is not a
  // stored finger (cut short, or grown by someone), and it never matches.
  if (st.st_size != kFingerFileSize) return false;
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t n = ::read(file.get(), buffer.data() + total, buffer.size() - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total == buffer.size();
}

// No link is followed, and a FIFO or device that took a file's place
// between the listing and the open neither blocks the open nor becomes the
// controlling terminal; the check after the open turns it away unread.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

bool UserFolder::read(const FingerFile &file, std::vector<unsigned char> &buffer) const {
  if (!usable() || file.fileName.isEmpty()) {
    buffer.assign(kFingerFileSize, 0);
    return false;
  }
  return readOpenFingerFile(::openat(fd(), file.fileName.constData(), kReadFlags), buffer);
}

bool UserFolder::rename(const FingerFile &file, const QString &newFileName) const {
  if (!usable() || file.fileName.isEmpty() || !isSafeName(newFileName)) return false;
  return renameNoReplace(fd(), file.fileName, QFile::encodeName(newFileName));
}

bool UserFolder::remove(const FingerFile &file) const {
  if (!usable() || file.fileName.isEmpty()) return false;
  return ::unlinkat(fd(), file.fileName.constData(), 0) == 0;
}

bool UserFolder::removeIfEmpty() const {
  if (!usable() || !dir_.parent.valid()) return false;
  // rmdir fails unless the folder is empty: a save writing its temporary
  // file here, or an entry of any other kind, keeps it.
  return ::unlinkat(dir_.parent.get(), dir_.name.constData(), AT_REMOVEDIR) == 0;
}

std::vector<FingerFile> listFingerFiles(const QString &featureDir) { return UserFolder::open(featureDir).fingers(); }

QMap<int, QString> scanFingerFiles(const QString &dir) {
  QMap<int, QString> names;
  for (const FingerFile &file : listFingerFiles(dir)) names.insert(file.id, file.fingerName);
  return names;
}

bool getSameFinger(const QMap<int, QString> &fileNames, const QString &name) {
  for (const QString &stored : fileNames)
    if (stored == name) return true;
  return false;
}

int nextFingerId(const QString &dir) {
  std::set<int> taken;
  for (const FingerFile &file : listFingerFiles(dir)) taken.insert(file.id);
  int id = 1;
  while (taken.count(id)) ++id;
  return id;
}

}  // namespace vyx
