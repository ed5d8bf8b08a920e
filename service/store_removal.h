// The store's removal: an entry removed or emptied as it is, its links
// never followed, nothing's mode, owner or content changed, and no step
// into another file system mounted inside the tree. It works relative to
// open folders (folder_ops.h), reaches a path's folder through the trusted
// walk (store_dir.h) and logs every entry that stays (store_log.h).
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

#include "store_dir.h"

namespace vyx {

// Removes the entry `name` of the folder `dirFd` as it is: a link is
// removed itself, a file only loses this name, a FIFO or device is never
// opened, a folder is emptied the same way (its links are never followed)
// and then removed. Nothing's mode, owner or content changes. A folder on
// another mount than `mountId` (a file system mounted inside the tree) is
// left in place with all it holds. `path` names the entry in log lines.
// True when the entry is gone; every entry that stays is logged with why.
bool removeEntry(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path);

// Empties the entry `name` of the folder `dirFd` as removeEntry would
// remove it, but keeps the entry itself: a folder stays, empty but for an
// entry named `keep` directly in it (when not empty); an entry of any other
// kind stays as it is. True when nothing else is left inside it.
bool emptyEntry(int dirFd, const QByteArray &name, std::uint64_t mountId, const QString &path,
                const QByteArray &keep = {});

// Removes everything inside the open folder `dirFd` as removeEntry does;
// true when it is empty afterwards.
bool removeContents(int dirFd, std::uint64_t mountId, const QString &path);

// The mount that the entries of the usable folder `dir` lie on, which its
// removals keep to; nothing (logged: the folder is not used) when the
// system does not tell.
std::optional<std::uint64_t> storeMount(const StoreDir &dir);

// The folder holding the entry at a path, open as the store's own, with
// the entry's name in it and the mount its removals keep to.
struct EntryHolder {
  StoreDir dir;                         // worked in only when `mount` is set
  std::optional<std::uint64_t> mount;   // set only for a usable folder whose mount is known
  QByteArray name;                      // the entry's name in `dir`
  QString path;                         // the entry's clean path, for log lines
};

// Opens the folder holding `path` (which must be usable as the store's own)
// for work on the entry. A path without a folder or a name gives no
// `dir.state` other than kMissing and an empty name.
EntryHolder openEntryHolder(const QString &path);

// Removes a file, a link (not what it points to) or a folder tree (never
// following a link inside it, never descending into another mount) as
// removeEntry does. The folder holding it must be usable as the store's
// own. Nothing happens for an empty path. True when it is gone (or was
// never there).
bool removePath(const QString &path);

}  // namespace vyx
