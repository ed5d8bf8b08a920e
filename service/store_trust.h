// What the store trusts on disk, judged from a look at an entry (its
// struct stat, the entry itself, never a link's target): the rule for the
// folders on the way to the store, for the store's own folders and for its
// files. Rules over what the look shows, resting on nothing else; the walk
// (store_dir.h), the finger files and the reset's records apply them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>

namespace vyx {

// Bits that let someone other than the owner create, remove or rename
// entries of a folder, or change a file.
inline constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Why a folder found on the way to the store may not be trusted; empty when
// it may. `last` asks the stricter rule of the store's own folders.
QString folderReason(const struct stat &st, bool last);

// True when `st` (of an entry, not followed) describes a folder the store
// may take as its own: a folder of the service that no one else can write,
// as folderReason's stricter rule asks.
bool isOwnFolder(const struct stat &st);

// True when `st` (of an entry, not followed) describes a file the store may
// take as its own: a regular file of the service that no one else can write
// and that has no other name (a second name would be a way to reach the
// same bytes from elsewhere).
bool isOwnRegularFile(const struct stat &st);

// Why `st` is not such a file, for log lines; empty when it is.
QString notOwnFileReason(const struct stat &st);

}  // namespace vyx
