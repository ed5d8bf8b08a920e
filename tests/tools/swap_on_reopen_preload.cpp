// Test-only preload for the firmware tool tests: puts another file in the
// place of a name at the moment a program opens that name for the second
// time, as someone renaming a file over it between a program's look at the
// name and its open would. With ZYL_TEST_SWAP_NAME naming a path and
// ZYL_TEST_SWAP_FROM another entry of the same file system, the second open
// of exactly that path (as the program spells it, through open or open64)
// first renames ZYL_TEST_SWAP_FROM over it, once. A test sees that the swap
// happened by ZYL_TEST_SWAP_FROM being gone. Every call, and every call
// without the variables, goes on to the C library; nothing of the product
// is replaced.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *env(const char *name) {
  const char *value = std::getenv(name);
  return value && *value ? value : nullptr;
}

int opens = 0;

// Counts an open of the watched name and swaps before the second.
void beforeOpen(const char *path) {
  const char *name = env("ZYL_TEST_SWAP_NAME");
  const char *from = env("ZYL_TEST_SWAP_FROM");
  if (!name || !from || !path || std::strcmp(path, name) != 0) return;
  if (++opens == 2) (void)std::rename(from, name);
}

using Open = int (*)(const char *, int, ...);

// The mode argument is there only when the call may create.
int swapThenOpen(Open real, const char *path, int flags, va_list args) {
  const bool takesMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  const mode_t mode = takesMode ? va_arg(args, mode_t) : 0;
  beforeOpen(path);
  return real(path, flags, mode);
}

}  // namespace

// The program opens by name through these two; a program that opened
// otherwise would see no swap, and the test says so.
#define ZYL_SWAP_OPEN(name)                                                                      \
  extern "C" __attribute__((visibility("default"))) int name(const char *path, int flags, ...) { \
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, #name));                    \
    va_list args;                                                                                \
    va_start(args, flags);                                                                       \
    const int fd = swapThenOpen(real, path, flags, args);                                        \
    va_end(args);                                                                                \
    return fd;                                                                                   \
  }

ZYL_SWAP_OPEN(open)
ZYL_SWAP_OPEN(open64)
