// Test-only preload for the service tests: a folder that cannot be synced,
// as a failing disk answers. A finger is stored only once the folder that
// holds its new name is on disk, so the service syncs the user's folder
// after the rename; this library makes that sync fail. With
// ZYL_TEST_FAIL_DIR_SYNC naming a folder (as the service sees it), fsync and
// fdatasync of a FOLDER at or below it fail with EIO without syncing, and,
// when ZYL_TEST_FAIL_DIR_SYNC_RECORD names a file, the folder's path is
// added to that file as a line, so a test knows the failure was met. With
// ZYL_TEST_FAIL_DIR_SYNC_ONLY=1 only the named folder's own sync fails,
// not those of the folders below it. Syncs
// of regular files, of folders elsewhere, and every call without the
// variable go straight to the C library. Nothing of the product is
// replaced.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when `fd` is a folder at or below the folder named by the variable.
bool failsItsSync(int fd, char *path, std::size_t size) {
  const char *under = std::getenv("ZYL_TEST_FAIL_DIR_SYNC");
  if (!under || !*under) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, size - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  std::size_t length = std::strlen(under);
  while (length > 1 && under[length - 1] == '/') --length;
  const char *only = std::getenv("ZYL_TEST_FAIL_DIR_SYNC_ONLY");
  const bool exact = only && std::strcmp(only, "1") == 0;
  return std::strncmp(path, under, length) == 0 && (path[length] == '\0' || (!exact && path[length] == '/'));
}

void record(const char *path) {
  const char *file = std::getenv("ZYL_TEST_FAIL_DIR_SYNC_RECORD");
  if (!file || !*file) return;
  // One write of the whole line in append mode: lines of several threads
  // never mix.
  char line[PATH_MAX + 2];
  const int length = std::snprintf(line, sizeof line, "%s\n", path);
  const int out = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (length > 0) (void)!::write(out, line, static_cast<std::size_t>(length));
  ::close(out);
}

using Sync = int (*)(int);

// The failure, or the C library's own call `next`.
int syncOrFail(int fd, Sync next) {
  const int savedErrno = errno;
  char path[PATH_MAX];
  if (failsItsSync(fd, path, sizeof path)) {
    record(path);
    errno = EIO;
    return -1;
  }
  errno = savedErrno;
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  static const Sync next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  return syncOrFail(fd, next);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  static const Sync next = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  return syncOrFail(fd, next);
}
