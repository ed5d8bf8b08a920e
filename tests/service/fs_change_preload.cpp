// Test-only preload for the service tests: counts, holds and fails the
// service's changes to the file system, so that a test can crash it before
// any one of them, act while it waits in one, or make one fail as a full or
// failing disk would. Every call goes on to the C library unless a variable
// below says otherwise; nothing of the product is replaced.
//
// - ZYL_TEST_CHANGE_RECORD=<file>: each change (an open that may create, a
//   folder made, a file or folder removed, a rename or link, a flush of a
//   file, folder or file system) adds a line "<pid> <n> <call> <path>" to
//   the file before it is made, numbered from 1 from the process's start.
// - ZYL_TEST_KILL_BEFORE_CHANGE=<n>: the process kills itself (SIGKILL, as
//   a crash ends it) just before its n-th change. What it wrote before stays
//   (a power cut could lose what was not flushed: the order of changes and
//   flushes in the record shows what a power cut could leave).
// - ZYL_TEST_HOLD_OPEN=<path> with ZYL_TEST_HOLD_DIR=<folder>: an open of
//   exactly that path first writes it to "<folder>/held", then waits until
//   "<folder>/release" exists.
// - ZYL_TEST_FAIL_CREATE=<name>: an open that creates an entry of that last
//   name fails with ENOSPC; with a "/" in it, only an open that creates the
//   entry of exactly that path (as the process sees it) fails.
// - ZYL_TEST_FAIL_STAT=<name>: looking at an entry of that last name
//   relative to a folder (fstatat) fails with EIO.
// - ZYL_TEST_FAIL_SYNCFS=1: a flush of a whole file system (syncfs) fails
//   with EIO without flushing, as on a disk that failed a write.
// - ZYL_TEST_FAIL_MKDIR=<prefix>: making a folder whose last name begins
//   with that prefix fails with ENOSPC.
// - ZYL_TEST_FAIL_READDIR=<folder> (as the process sees it, without a final
//   "/") with ZYL_TEST_FAIL_READDIR_AFTER=<n> (0 when unset): every listing
//   of that folder through readdir ends with EIO once it has handed out n
//   entries besides "." and "..", as a listing cut short by a failing disk.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

const char *env(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? value : nullptr;
}

const char *baseName(const char *path) {
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}

bool isNamed(const char *path, const char *variable) {
  const char *name = env(variable);
  return name && path && std::strcmp(baseName(path), name) == 0;
}

// The path an open descriptor names, for the record ("?" when unknown).
void pathOf(int fd, char *out, std::size_t size) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, out, size - 1);
  if (n <= 0) {
    std::snprintf(out, size, "?");
    return;
  }
  out[n] = '\0';
}

std::mutex recordMutex;
long changes = 0;

// Counts a change, records it, and ends the process when it is the one to
// die before.
void change(const char *call, const char *path) {
  std::lock_guard<std::mutex> lock(recordMutex);
  const int saved = errno;
  ++changes;
  if (const char *record = env("ZYL_TEST_CHANGE_RECORD")) {
    using Open = int (*)(const char *, int, ...);
    static const Open realOpen = next<Open>("open");
    const int fd = realOpen(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[2 * PATH_MAX + 96];
      const int n = std::snprintf(line, sizeof line, "%d %ld %s %s\n", static_cast<int>(::getpid()), changes, call,
                                  path ? path : "");
      if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
      ::close(fd);
    }
  }
  if (const char *kill = env("ZYL_TEST_KILL_BEFORE_CHANGE"); kill && std::atol(kill) == changes) ::raise(SIGKILL);
  errno = saved;
}

// The path of the entry `name` of the folder `dirFd` as the process sees
// it (a name relative to the working folder as it is given).
void entryPath(int dirFd, const char *name, char *out, std::size_t size) {
  if (name && name[0] == '/') {
    std::snprintf(out, size, "%s", name);
  } else if (dirFd == AT_FDCWD) {
    std::snprintf(out, size, "%s", name ? name : "");
  } else {
    char dir[PATH_MAX];
    pathOf(dirFd, dir, sizeof dir);
    std::snprintf(out, size, "%s/%s", dir, name ? name : "");
  }
}

void changeAt(const char *call, int dirFd, const char *name) {
  char path[2 * PATH_MAX + 2];
  entryPath(dirFd, name, path, sizeof path);
  change(call, path);
}

void holdOpen(const char *path) {
  const char *hold = env("ZYL_TEST_HOLD_OPEN");
  const char *dir = env("ZYL_TEST_HOLD_DIR");
  if (!hold || !dir || !path || std::strcmp(path, hold) != 0) return;
  char temp[PATH_MAX], held[PATH_MAX], release[PATH_MAX];
  std::snprintf(temp, sizeof temp, "%s/.held-%d", dir, static_cast<int>(getpid()));
  std::snprintf(held, sizeof held, "%s/held", dir);
  std::snprintf(release, sizeof release, "%s/release", dir);
  if (FILE *out = std::fopen(temp, "w")) {
    std::fputs(path, out);
    std::fclose(out);
    std::rename(temp, held);
  }
  struct stat st {};
  // poll as the pause: the virtual scanner loaded beside this library makes
  // sleep and nanosleep return at once.
  while (::stat(release, &st) != 0) ::poll(nullptr, 0, 5);
}

// Whether an open that creates the entry `path` of `dirFd` is to fail.
bool failsItsCreation(int dirFd, const char *path) {
  const char *fail = env("ZYL_TEST_FAIL_CREATE");
  if (!fail || !path) return false;
  if (!std::strchr(fail, '/')) return std::strcmp(baseName(path), fail) == 0;
  char whole[2 * PATH_MAX + 2];
  entryPath(dirFd, path, whole, sizeof whole);
  return std::strcmp(whole, fail) == 0;
}

// O_TMPFILE holds O_DIRECTORY's bit: only the whole of it makes an open one
// that creates.
bool creates(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// The open calls: a creating open is a change; an open of the held path
// waits first.
template <typename Open>
int openAt(const char *call, Open real, int dirFd, const char *path, int flags, mode_t mode) {
  holdOpen(path);
  if (creates(flags)) {
    if (failsItsCreation(dirFd, path)) {
      errno = ENOSPC;
      return -1;
    }
    changeAt(call, dirFd, path);
  }
  return real(dirFd, path, flags, mode);
}

// A flush of a file, folder or file system: a change, named by the path
// the descriptor has.
int flush(const char *call, int (*real)(int), int fd) {
  char path[PATH_MAX];
  pathOf(fd, path, sizeof path);
  change(call, path);
  return real(fd);
}

// Whether a look at `path` is to fail (errno EIO).
bool failsItsLook(const char *path) {
  if (!isNamed(path, "ZYL_TEST_FAIL_STAT")) return false;
  errno = EIO;
  return true;
}

// The listings of the folder ZYL_TEST_FAIL_READDIR names: how many entries
// each stream has handed out (-1: a stream of another folder). A stream is
// forgotten when it is closed, since its address may come again.
std::mutex listingMutex;
std::map<const DIR *, long> listings;

// Hands out the next entry of `dir` through `real`, or ends the listing
// with EIO when ZYL_TEST_FAIL_READDIR says so.
template <typename Entry>
Entry *readEntry(DIR *dir, Entry *(*real)(DIR *)) {
  const char *folder = env("ZYL_TEST_FAIL_READDIR");
  if (!folder) return real(dir);
  std::lock_guard<std::mutex> lock(listingMutex);
  auto listing = listings.find(dir);
  if (listing == listings.end()) {
    char path[PATH_MAX];
    pathOf(::dirfd(dir), path, sizeof path);
    listing = listings.emplace(dir, std::strcmp(path, folder) == 0 ? 0 : -1).first;
  }
  if (listing->second < 0) return real(dir);
  const char *after = env("ZYL_TEST_FAIL_READDIR_AFTER");
  if (listing->second >= (after ? std::atol(after) : 0)) {
    errno = EIO;
    return nullptr;
  }
  Entry *entry = real(dir);
  if (entry && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++listing->second;
  return entry;
}

}  // namespace

#define ZYL_EXPORT extern "C" __attribute__((visibility("default")))
#define COMMA ,

// The four open calls take the same path: the mode argument is there only
// when the call may create.
#define ZYL_OPEN_WRAPPER(name, real_name, call, dir_parameter, dir_argument)       \
  ZYL_EXPORT int name(dir_parameter const char *path, int flags, ...) {             \
    mode_t mode = 0;                                                                \
    if (creates(flags)) {                                                           \
      va_list args;                                                                 \
      va_start(args, flags);                                                        \
      mode = va_arg(args, mode_t);                                                  \
      va_end(args);                                                                 \
    }                                                                               \
    using Real = int (*)(int, const char *, int, ...);                              \
    static const Real real = next<Real>(real_name);                                 \
    return openAt(call, real, dir_argument, path, flags, mode);                     \
  }

ZYL_OPEN_WRAPPER(open, "openat", "open", , AT_FDCWD)
ZYL_OPEN_WRAPPER(open64, "openat64", "open", , AT_FDCWD)
ZYL_OPEN_WRAPPER(openat, "openat", "openat", int dirFd COMMA, dirFd)
ZYL_OPEN_WRAPPER(openat64, "openat64", "openat", int dirFd COMMA, dirFd)

ZYL_EXPORT int mkdir(const char *path, mode_t mode) {
  static const auto real = next<int (*)(const char *, mode_t)>("mkdir");
  changeAt("mkdir", AT_FDCWD, path);
  return real(path, mode);
}

ZYL_EXPORT int mkdirat(int dirFd, const char *path, mode_t mode) {
  static const auto real = next<int (*)(int, const char *, mode_t)>("mkdirat");
  if (const char *prefix = env("ZYL_TEST_FAIL_MKDIR");
      prefix && std::strncmp(baseName(path), prefix, std::strlen(prefix)) == 0) {
    errno = ENOSPC;
    return -1;
  }
  changeAt("mkdirat", dirFd, path);
  return real(dirFd, path, mode);
}

ZYL_EXPORT int unlink(const char *path) {
  static const auto real = next<int (*)(const char *)>("unlink");
  changeAt("unlink", AT_FDCWD, path);
  return real(path);
}

ZYL_EXPORT int rmdir(const char *path) {
  static const auto real = next<int (*)(const char *)>("rmdir");
  changeAt("rmdir", AT_FDCWD, path);
  return real(path);
}

ZYL_EXPORT int unlinkat(int dirFd, const char *path, int flags) {
  static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
  changeAt("unlinkat", dirFd, path);
  return real(dirFd, path, flags);
}

ZYL_EXPORT int rename(const char *from, const char *to) {
  static const auto real = next<int (*)(const char *, const char *)>("rename");
  changeAt("rename", AT_FDCWD, to);
  return real(from, to);
}

ZYL_EXPORT int renameat(int fromDir, const char *from, int toDir, const char *to) {
  static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
  changeAt("renameat", toDir, to);
  return real(fromDir, from, toDir, to);
}

ZYL_EXPORT int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
  static const auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
  changeAt("renameat2", toDir, to);
  return real(fromDir, from, toDir, to, flags);
}

ZYL_EXPORT int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
  static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
  changeAt("linkat", toDir, to);
  return real(fromDir, from, toDir, to, flags);
}

ZYL_EXPORT int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  return flush("fsync", real, fd);
}

ZYL_EXPORT int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  return flush("fdatasync", real, fd);
}

ZYL_EXPORT int syncfs(int fd) {
  static const auto real = next<int (*)(int)>("syncfs");
  if (const char *fail = env("ZYL_TEST_FAIL_SYNCFS"); fail && std::strcmp(fail, "1") == 0) {
    errno = EIO;
    return -1;
  }
  return flush("syncfs", real, fd);
}

ZYL_EXPORT int fstatat(int dirFd, const char *path, struct stat *st, int flags) {
  static const auto real = next<int (*)(int, const char *, struct stat *, int)>("fstatat");
  return failsItsLook(path) ? -1 : real(dirFd, path, st, flags);
}

ZYL_EXPORT int fstatat64(int dirFd, const char *path, struct stat64 *st, int flags) {
  static const auto real = next<int (*)(int, const char *, struct stat64 *, int)>("fstatat64");
  return failsItsLook(path) ? -1 : real(dirFd, path, st, flags);
}

ZYL_EXPORT dirent *readdir(DIR *dir) {
  static const auto real = next<dirent *(*)(DIR *)>("readdir");
  return readEntry(dir, real);
}

ZYL_EXPORT dirent64 *readdir64(DIR *dir) {
  static const auto real = next<dirent64 *(*)(DIR *)>("readdir64");
  return readEntry(dir, real);
}

ZYL_EXPORT int closedir(DIR *dir) {
  static const auto real = next<int (*)(DIR *)>("closedir");
  {
    std::lock_guard<std::mutex> lock(listingMutex);
    listings.erase(dir);
  }
  return real(dir);
}
