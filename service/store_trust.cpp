#include "store_trust.h"

#include <unistd.h>

namespace vyx {

namespace {

QString writableByOthers(mode_t mode) {
  return QStringLiteral("writable by others (mode %1)").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

}  // namespace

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

bool isOwnFolder(const struct stat &st) { return folderReason(st, true).isEmpty(); }

bool isOwnRegularFile(const struct stat &st) { return notOwnFileReason(st).isEmpty(); }

QString notOwnFileReason(const struct stat &st) {
  if (S_ISLNK(st.st_mode)) return QStringLiteral("a symbolic link");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("not a regular file");
  if (st.st_uid != ::geteuid()) return QStringLiteral("owned by uid %1").arg(st.st_uid);
  if (st.st_mode & kWritableByOthers) return writableByOthers(st.st_mode);
  if (st.st_nlink != 1) return QStringLiteral("%1 names (hard links)").arg(st.st_nlink);
  return {};
}

}  // namespace vyx
