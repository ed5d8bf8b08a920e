#include "finger_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include "finger_files.h"
#include "folder_ops.h"
#include "store_dir.h"
#include "store_log.h"
#include "unique_fd.h"

namespace vyx {

namespace {

bool writeAll(int fd, const unsigned char *data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a new temporary file in the folder, open for writing, and gives its
// name; -1 (errno set) when none could be made.
int createTemporary(int dirFd, QByteArray &name) {
  return makeUnique(kSavePrefix, name, [dirFd](const QByteArray &candidate) {
    return ::openat(dirFd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kFingerFileMode);
  });
}

}  // namespace

int saveFeatureData(const void *data, int length, const QString &featureDir, const QString &featureFile) {
  if (!data || length < 0) return kSaveShortWrite;
  // The file goes into `featureDir` and nowhere else.
  const auto [fileDir, target] = splitPath(featureFile);
  if (fileDir != QDir::cleanPath(featureDir) || !isSafeName(QFile::decodeName(target))) return kSaveCannotCreate;

  // A delete of the user's last finger may remove the folder between its
  // open and the creation of the temporary file; the folder is then made
  // again. Once the temporary file is there the folder is not empty, and
  // such a delete leaves it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const UserFolder folder = UserFolder::create(featureDir);
    if (folder.state() == DirState::kRefused) return kSaveRefused;
    if (!folder.usable()) return kSaveCannotCreate;
    // A failed save leaves the folder as it found it: a first enrolment
    // that fails (a full disk) leaves no empty user folder behind. One that
    // holds anything stays.
    const auto failed = [&folder](int status) {
      folder.removeIfEmpty();
      return status;
    };
    QByteArray temp;
    UniqueFd out(createTemporary(folder.fd(), temp));
    if (!out.valid()) {
      if (errno == ENOENT) continue;
      return failed(kSaveCannotCreate);
    }
    const auto dropTemporary = [&] { ::unlinkat(folder.fd(), temp.constData(), 0); };
    // The mode is set on the file itself: the umask may have taken bits off
    // the one asked for at creation.
    const bool written =
        ::fchmod(out.get(), kFingerFileMode) == 0 &&
        writeAll(out.get(), static_cast<const unsigned char *>(data), static_cast<std::size_t>(length)) &&
        ::fsync(out.get()) == 0;
    const bool closed = ::close(out.release()) == 0;
    if (!written || !closed) {
      dropTemporary();
      return failed(kSaveShortWrite);
    }
    if (!renameNoReplace(folder.fd(), temp, target)) {
      // Without its temporary file (a delete of all the user's fingers took
      // the folder while the save ran) the finger is not stored either: the
      // save has failed.
      const int status = errno == EEXIST ? kSaveExists : kSaveCannotRename;
      dropTemporary();
      return failed(status);
    }
    // The new name is on disk only once the folder is. A folder that cannot
    // be flushed may lose the name at the next crash: the save is no
    // success, and the store must not hold a finger that was reported as
    // not stored, so the name goes again.
    if (::fsync(folder.fd()) != 0) {
      const int error = errno;
      logStoreError("not kept", QDir::cleanPath(featureFile),
                    QStringLiteral("its folder cannot be flushed: %1").arg(errnoText(error)));
      if (::unlinkat(folder.fd(), target.constData(), 0) != 0)
        logStoreError("cannot remove", QDir::cleanPath(featureFile), errnoText(errno));
      return failed(kSaveNotSynced);
    }
    return kSaveOk;
  }
  return kSaveCannotCreate;
}

int removeInterruptedSaves(const QString &dataRoot, bool *complete) {
  int removed = 0;
  bool everyFolder = true;
  const StoreDir root = openStoreDir(dataRoot);
  const bool walked = forEachUsableSubfolder(root, [&removed, &everyFolder](const StoreDir &user) {
    const QString userId = QFile::decodeName(user.name);
    std::vector<QByteArray> entries;
    if (!listFolder(user.fd.get(), entries)) {
      logStoreError("cannot read", user.path, errnoText(errno));
      everyFolder = false;
    }
    for (const QByteArray &entry : entries) {
      struct stat st {};
      // A temporary name has no "_"; a user id may begin like one, and that
      // user's fingers stay.
      if (!entry.startsWith(kSavePrefix) || parseFingerFileName(QFile::decodeName(entry), userId)) continue;
      if (::fstatat(user.fd.get(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        continue;
      if (::unlinkat(user.fd.get(), entry.constData(), 0) == 0) {
        ++removed;
      } else if (const int error = errno; error != ENOENT) {
        logStoreError("cannot remove", user.path + QLatin1Char('/') + QFile::decodeName(entry), errnoText(error));
        everyFolder = false;
      }
    }
  });
  if (complete) *complete = walked && everyFolder && root.state != DirState::kError;
  return removed;
}

}  // namespace vyx
