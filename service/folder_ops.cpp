#include "folder_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vyx {

bool syncFolder(int fd) {
  const int folder = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool synced = ::fsync(folder) == 0;
  const int error = errno;
  ::close(folder);
  errno = error;
  return synced;
}

bool listFolder(int dirFd, std::vector<QByteArray> &names) {
  names.clear();
  // A descriptor of its own: readdir moves the position of the open file,
  // which a duplicate would share.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent *entry = ::readdir(dir);
    if (!entry) {
      complete = errno == 0;
      break;
    }
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return complete;
}

std::optional<std::uint64_t> mountIdOf(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID))
    return stx.stx_mnt_id;
  // Older kernels: the mount id comes with a file handle, or from the
  // descriptor's own entry in /proc.
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  auto *handle = reinterpret_cast<file_handle *>(buffer);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) == 0) return static_cast<std::uint64_t>(mountId);
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("mnt_id:", 0) != 0) continue;
    char *end = nullptr;
    const unsigned long long id = std::strtoull(line.c_str() + 7, &end, 10);
    if (end != line.c_str() + 7) return id;
  }
  return std::nullopt;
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

bool isUniqueName(const QByteArray &name, const char *prefix) {
  const int start = static_cast<int>(std::strlen(prefix));
  if (!name.startsWith(prefix) || name.size() != start + kUniqueLength) return false;
  for (int i = start; i < name.size(); ++i)
    if (name[i] == '\0' || !std::strchr(kUniqueLetters, name[i])) return false;
  return true;
}

}  // namespace vyx
