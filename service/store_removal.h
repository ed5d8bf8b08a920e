// The store's removal: an entry removed or emptied as it is, its links
// never followed, nothing's mode, owner or content changed, and no step
// into another file system mounted inside the tree. It works relative to
// open folders (folder_ops.h) and logs every entry that stays
// (store_log.h).
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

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

}  // namespace vyx
