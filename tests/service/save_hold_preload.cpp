// Test-only preload for the service tests: holds a finger save at its
// slowest point. The service writes a finger to a temporary file named
// ".saving-XXXXXX" in the user's folder, flushes it with fsync and only then
// renames it to the finger's name. With ZYL_TEST_HOLD_SAVE naming a folder,
// an fsync of such a file first writes the file's path (as the service sees
// it) to "<folder>/held", then waits until "<folder>/release" exists, then
// goes on to the real fsync. A test can thus act on the store while a save
// is known to sit between its write and its rename. Every other call, and
// every call without the variable, goes straight to the C library. Nothing
// of the product is replaced.
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kSavePrefix[] = ".saving-";

bool isSaveInProgress(int fd, char *path, std::size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const char *slash = std::strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  return std::strncmp(base, kSavePrefix, sizeof kSavePrefix - 1) == 0;
}

// Writes `path` to "<dir>/held" through a temporary name, so a reader finds
// either no file or the whole path.
void announce(const char *dir, const char *path) {
  char temp[PATH_MAX];
  char held[PATH_MAX];
  std::snprintf(temp, sizeof temp, "%s/.held-%d", dir, static_cast<int>(getpid()));
  std::snprintf(held, sizeof held, "%s/held", dir);
  if (FILE *out = std::fopen(temp, "w")) {
    std::fputs(path, out);
    std::fclose(out);
    std::rename(temp, held);
  }
}

void waitForRelease(const char *dir) {
  char release[PATH_MAX];
  std::snprintf(release, sizeof release, "%s/release", dir);
  struct stat st {};
  // poll as the pause: the virtual scanner loaded behind this library makes
  // sleep and nanosleep return at once.
  while (stat(release, &st) != 0) poll(nullptr, 0, 5);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync next = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  const int savedErrno = errno;
  if (const char *dir = std::getenv("ZYL_TEST_HOLD_SAVE"); dir && *dir) {
    char path[PATH_MAX];
    if (isSaveInProgress(fd, path, sizeof path)) {
      announce(dir, path);
      waitForRelease(dir);
    }
  }
  errno = savedErrno;
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd);
}
