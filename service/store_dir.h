// The trusted walk to the store's folders, and the walks over what a folder
// of the store holds. The service runs as root and keeps biometric
// templates, so it takes nothing it finds on disk on trust: folders are
// opened one component at a time without following links, every later step
// works relative to an open folder (so a name cannot be swapped for a link
// between a check and its use), and a folder or file that another account
// owns or could write is refused, never used. The walk applies the rules of
// store_trust.h, works through folder_ops.h and logs through store_log.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <utility>

#include <QByteArray>
#include <QString>

#include "unique_fd.h"

namespace vyx {

// How the store found a folder.
enum class DirState {
  kUsable,   // open, and only the service can change it
  kMissing,  // not there
  kRefused,  // there, but a link it may not follow, not a folder, or open to another account
  kError,    // it could not be looked at or made (no descriptor left, an I/O error, a full disk)
};

// A folder of the store, open for work relative to it.
struct StoreDir {
  DirState state = DirState::kMissing;
  UniqueFd fd;       // the folder itself (usable only)
  UniqueFd parent;   // the folder that holds it, to remove it from there
  QByteArray name;   // its name in `parent`
  QString path;      // for log lines
  QString reason;    // "<folder>: <why>" when refused or unusable; empty otherwise
  // The last name of the path was a symbolic link that was followed: the
  // folder is the link's target, and `parent` and `name` are the target's.
  bool viaLink = false;
  bool usable() const { return state == DirState::kUsable; }
};

// How much a caller needs the folder at the end of a path to be the store's
// own.
enum class Trust {
  // Owned by the service and writable by no one else.
  kStore,
  // Any folder: a reset removes whatever the data root holds, whoever made
  // it. The folders on the way must still be trusted.
  kRemoveAll,
};

// The folder above a path and the path's last name ("/a/b/" gives "/a" and
// "b"; "/a" gives "/" and "a").
std::pair<QString, QByteArray> splitPath(const QString &path);

// Opens the absolute `path`, one component at a time. Every folder above the
// last must be owned by root or the service and writable by no one else (a
// sticky folder, such as /tmp, may be writable by all: nobody can take
// another's entry from it); the last must be the service's own and writable
// by no one else, unless `trust` says otherwise. A symbolic link on the way
// is followed only when only root could have made it: owned by root or the
// service, with one name, in a folder that passed these checks and that no
// one else may write (sticky or not). Its target is then checked as the
// path's own folders are, and may be neither the folder holding the link
// nor one above it, however it is spelt. A last folder reached through a
// link must be the service's own whatever `trust` says. With a non-zero
// `createMode`, missing folders are made: the last with that mode, those
// above it with 0755, exactly, whatever the umask; a folder made whose
// holder cannot then be flushed to disk is removed again and the open
// fails. A refusal is logged with its reason.
StoreDir openStoreDir(const QString &path, mode_t createMode = 0, Trust trust = Trust::kStore);

// Calls `visit` with the name of each entry directly in the usable folder
// `parent` and what it is (a link not followed). An entry gone since the
// listing is passed over. False when the walk could not see every entry:
// the folder could not be read, or an entry could not be looked at (both
// logged).
bool forEachEntry(const StoreDir &parent, const std::function<void(const QByteArray &, const struct stat &)> &visit);

// Calls `visit` with each folder directly in `parent` that the store may use
// (as openStoreSubdir opens them), one at a time: a walk over any number of
// users holds one folder open besides `parent`. Entries that are no folder
// are passed over (links and other kinds logged). False when the walk could
// not see every entry or could not open a folder for a reason other than
// what it is (no descriptor left, an I/O error): those are logged.
bool forEachUsableSubfolder(const StoreDir &parent, const std::function<void(const StoreDir &)> &visit);

// Opens the folder `name` inside the usable folder `parent` under the same
// rule as the last folder of openStoreDir (made with `createMode` when
// missing and the mode is not zero).
StoreDir openStoreSubdir(const StoreDir &parent, const QByteArray &name, mode_t createMode = 0);

}  // namespace vyx
