// The calls the store makes relative to an open folder, below any rule of
// its own: a folder's names, the mount a descriptor lies on, a folder's
// flush, the rename that never replaces, and a new entry under a fresh
// random name. They rest on the system alone and log nothing: the caller
// says what failed.
#pragma once

#include <sys/random.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>

namespace vyx {

// The names in the open folder `dirFd`, without "." and "..", into `names`.
// False (errno set) when the folder could not be read whole.
bool listFolder(int dirFd, std::vector<QByteArray> &names);

// The id of the mount that the open file `fd` lies on; nothing when the
// system does not tell. A folder mounted on itself keeps its device number
// but not its mount id, so this, not st_dev, tells a mount point.
std::optional<std::uint64_t> mountIdOf(int fd);

// Flushes the folder open as `fd` (also when open only as a place on the
// way, O_PATH) to disk. False (errno set) when it cannot be.
bool syncFolder(int fd);

// Gives the entry `from` of `dirFd` the name `to` in the same folder, unless
// `to` exists in any form (file, link, dangling link, folder, FIFO): then
// nothing changes. Never copies. True on success.
bool renameNoReplace(int dirFd, const QByteArray &from, const QByteArray &to);

// What makeUnique adds to its prefix: this many letters of these.
inline constexpr char kUniqueLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr int kUniqueLength = 12;

// Makes a new entry under a random name that begins with `prefix` (given
// back in `name`): `make` tries one name and answers -1 with errno EEXIST
// when it is taken. What `make` last answered; -1 (errno set) when no name
// could be had.
template <typename Make>
int makeUnique(const char *prefix, QByteArray &name, Make make) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kUniqueLength];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    name = prefix;
    for (unsigned char r : random) name += kUniqueLetters[r % (sizeof kUniqueLetters - 1)];
    const int result = make(name);
    if (result >= 0 || errno != EEXIST) return result;
  }
  errno = EEXIST;
  return -1;
}

// Whether `name` is one that makeUnique could have made with `prefix`: the
// prefix followed by kUniqueLength of kUniqueLetters, nothing else.
bool isUniqueName(const QByteArray &name, const char *prefix);

}  // namespace vyx
