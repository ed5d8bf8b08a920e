#include "reset_records.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <QDir>
#include <QFile>

#include "finger_files.h"
#include "finger_save.h"
#include "folder_ops.h"
#include "store_dir.h"
#include "store_log.h"
#include "store_removal.h"
#include "store_trust.h"
#include "unique_fd.h"

namespace vyx {

namespace {

// The mode of a record's mark: the service's own file, read by no one else.
constexpr mode_t kMarkMode = 0600;

// The prefix of the name under which a reset makes a fresh record folder in
// the data root before it swaps it in for a user's entry.
constexpr char kRecordInTheMaking[] = ".reset-record-";

// How the mark stood in a record folder.
enum class Mark {
  kFound,   // already the service's own regular file
  kMade,    // made now (not yet flushed: the caller flushes the folder)
  kFailed,  // it cannot be there; `why` says why
};

// What became of an entry made a record.
enum class Record {
  kMarkFound,  // a folder of the service already holding the mark, which may not be on disk yet
  kMarkMade,   // a folder of the service in which the mark was made now, not yet flushed
  kInPlace,    // a fresh record folder in the entry's place, on disk
  kNotClean,   // the same, but something of the old entry stayed (`why` says what)
  kNotOnDisk,  // a fresh record folder in the entry's place, the old entry beside it, and the swap not on disk (`why`)
  kMounted,    // a folder with another file system mounted on it: no record, but no delete removes it (`why`)
  kNone,       // no record: the entry keeps what it held (`why` says why)
};

// What a removal of a user's folder leaves of the folder itself.
enum class Keep {
  kMarked,   // a folder that holds kNotClearedMark stays, emptied but for it
  kFolder,   // any folder stays, emptied but for a mark it holds; any other entry stays as it is
};

// The data root open for a reset's work and the mount its entries lie on.
struct ResetRoot {
  StoreDir dir;
  std::optional<std::uint64_t> mount;
  QString path;
};

// What the end of a reset works with, and what it finds on its way.
struct ResetEnd {
  const ResetRoot &root;
  const std::vector<QByteArray> &clearedUsers;   // sorted: the users whose databases were cleared
  const std::vector<QByteArray> &namedUsers;     // sorted: every user the reset named
  const std::vector<QByteArray> *recordedUsers;  // sorted: whose records were on disk before; null: not known
  const std::vector<QByteArray> *mountedUsers;   // sorted: of those, the ones named by a mount, not a record
  ResetTally count{};
  bool complete = true;
  // Records whose marks are on disk (found in place where the marking
  // before the reset had put them there, or flushed since): their folders
  // are emptied last.
  std::vector<QByteArray> onDisk{};
  // Marks found or made at the end, not known to be on disk yet.
  std::vector<QByteArray> marked{};
  // Record folders in the making, or entries a record took the place of,
  // that a crash or the marking left.
  std::vector<QByteArray> leftovers{};

  int rootFd() const { return root.dir.fd.get(); }
  QString pathOf(const QByteArray &name) const { return root.path + QLatin1Char('/') + QFile::decodeName(name); }
  bool cleared(const QByteArray &user) const {
    return std::binary_search(clearedUsers.begin(), clearedUsers.end(), user);
  }
  bool named(const QByteArray &user) const { return std::binary_search(namedUsers.begin(), namedUsers.end(), user); }
  // Whether the user's record was on disk before his database's turn, or a
  // folder with another file system mounted on it named him then.
  bool recordedBefore(const QByteArray &user) const {
    return recordedUsers && std::binary_search(recordedUsers->begin(), recordedUsers->end(), user);
  }
  // Whether it was such a folder, and no record.
  bool mountedBefore(const QByteArray &user) const {
    return mountedUsers && std::binary_search(mountedUsers->begin(), mountedUsers->end(), user);
  }
  void kept(const QString &entryPath) {
    ++count.kept;
    logStoreError("kept", entryPath, QStringLiteral("its user's on-host database was not cleared by this reset"));
  }
  void noRecord(const QString &why) {
    ++count.notRecorded;
    logStoreError("no record", why,
                  QStringLiteral("its user's on-host database was not cleared by this reset; the entry keeps "
                                 "what it held"));
  }
};

// Flushes the open folder `fd` (which may be open only as a place on the
// way) to disk; false (logged) when it cannot be.
bool flushFolder(int fd, const QString &path) {
  if (syncFolder(fd)) return true;
  logStoreError("cannot flush", path, errnoText(errno));
  return false;
}

// Whether the library keeps an on-host database for the user id `name`.
enum class Database {
  kNone,     // nothing under its name in the library's folder
  kPresent,  // an entry under its name
  kUnknown,  // it cannot be looked at (errno says why)
};

Database libraryDatabaseOf(const QByteArray &name) {
  const QByteArray path = QByteArray(kLibraryDatabaseFolder) + '/' + kLibraryDatabasePrefix + name;
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Database::kPresent;
  return errno == ENOENT ? Database::kNone : Database::kUnknown;
}

// Whether `name` in the data root is a record folder in the making (or the
// entry it replaced) that a crash left there. It names no user: until the
// swap the user's own entry names him, after it the record does. It holds
// no database either, so it gets no call to the library (which would cost
// nothing but a "cleared" count and a log line) and no count; the removal
// after the databases takes it. User ids are the framework's, and one may
// have the same shape: where the library keeps a database under the name,
// it is a user's. Where it keeps none, the name is taken for a leftover,
// and what it loses is what a cleared user's entry loses.
bool isRecordInTheMaking(const QByteArray &name) {
  return isUniqueName(name, kRecordInTheMaking) && libraryDatabaseOf(name) == Database::kNone;
}

// Makes a new, empty mark file `name` in the folder `folderFd`. Never opens
// what is there: O_EXCL with O_NOFOLLOW fails on any existing entry, and
// O_NONBLOCK keeps even that open from waiting.
int createMarkFile(int folderFd, const char *name) {
  return ::openat(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  kMarkMode);
}

// The same under a fresh temporary name, given back in `name`.
int createTemporaryMarkFile(int folderFd, QByteArray &name) {
  return makeUnique(kSavePrefix, name,
                    [folderFd](const QByteArray &candidate) { return createMarkFile(folderFd, candidate.constData()); });
}

// Sees that the folder open as `folderFd` holds kNotClearedMark as the
// service's own regular file with one name. Whatever else stands under that
// name (a FIFO, a device, a link, a folder, a file of another account or
// with a second name) is never opened: a fresh mark made under a temporary
// name takes its place at once, and the old entry is removed afterwards as
// removeEntry removes. The temporary name is a save's, so one that a crash
// leaves behind is cleaned at the next start.
Mark ensureMark(int folderFd, std::uint64_t mount, const QString &folderPath, QString &why) {
  const QString markPath = folderPath + QLatin1Char('/') + QLatin1String(kNotClearedMark);
  struct stat st {};
  const bool present = ::fstatat(folderFd, kNotClearedMark, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present && errno != ENOENT) {
    why = QStringLiteral("%1 cannot be looked at: %2").arg(markPath, errnoText(errno));
    return Mark::kFailed;
  }
  if (present && isOwnRegularFile(st)) return Mark::kFound;
  QByteArray temp;
  UniqueFd mark(present ? createTemporaryMarkFile(folderFd, temp) : createMarkFile(folderFd, kNotClearedMark));
  if (!mark.valid()) {
    why = QStringLiteral("%1 cannot be created: %2").arg(markPath, errnoText(errno));
    return Mark::kFailed;
  }
  const QByteArray made = present ? temp : QByteArray(kNotClearedMark);
  const auto dropMade = [&] { ::unlinkat(folderFd, made.constData(), 0); };
  // The umask may have taken bits off the mode asked for; none can have
  // been added, but the mode is set as meant all the same.
  if (::fchmod(mark.get(), kMarkMode) != 0 || ::close(mark.release()) != 0) {
    why = QStringLiteral("%1 cannot be created: %2").arg(markPath, errnoText(errno));
    dropMade();
    return Mark::kFailed;
  }
  if (!present) return Mark::kMade;
  if (::renameat2(folderFd, temp.constData(), folderFd, kNotClearedMark, RENAME_EXCHANGE) != 0) {
    why = QStringLiteral("%1 cannot be replaced: %2").arg(markPath, errnoText(errno));
    dropMade();
    return Mark::kFailed;
  }
  // The old entry has the temporary name now. The fresh mark is made
  // durable before the old one goes.
  if (!syncFolder(folderFd)) {
    why = QStringLiteral("%1 cannot be flushed: %2").arg(folderPath, errnoText(errno));
    return Mark::kFailed;
  }
  removeEntry(folderFd, temp, mount, folderPath + QLatin1Char('/') + QFile::decodeName(temp));
  return Mark::kMade;
}

// Marks the folder of the service `name` in the data root `rootFd` (`st`
// its look, from a place opened on it) as a record in place: made private,
// holding the mark. It is opened again by name for reading (a folder of
// mode 0600 allows that, where a look up of "." from the place would need
// the search bit), and must be what was looked at. The mark is on
// disk only once the folder is flushed, which the caller does (for many
// folders at once, with one flush of the file system) before anything of
// the folder is removed.
Record markInPlace(int rootFd, const QByteArray &name, const struct stat &st, std::uint64_t mount,
                   const QString &path, QString &why) {
  UniqueFd folder(::openat(rootFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!folder.valid() || ::fstat(folder.get(), &opened) != 0) {
    why = QStringLiteral("%1 cannot be opened: %2").arg(path, errnoText(errno));
    return Record::kNone;
  }
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    why = QStringLiteral("%1 changed while it was looked at").arg(path);
    return Record::kNone;
  }
  if ((st.st_mode & 07777) != kUserFolderMode && ::fchmod(folder.get(), kUserFolderMode) != 0) {
    why = QStringLiteral("%1 cannot be made private: %2").arg(path, errnoText(errno));
    return Record::kNone;
  }
  switch (ensureMark(folder.get(), mount, path, why)) {
    case Mark::kFound:
      return Record::kMarkFound;
    case Mark::kMade:
      return Record::kMarkMade;
    case Mark::kFailed:
      break;
  }
  return Record::kNone;
}

// Makes `name` in the data root `rootFd` the record of a user whose
// database a reset has not (or not yet) cleared: a folder of the service,
// mode 0700, holding kNotClearedMark, beside the finger files it holds.
//
// A folder with another file system mounted on it is not the store's to
// write in, whoever owns it and whatever its mode, and it cannot go: no
// delete or crash removes it, so it names the user as it is. A folder of
// the service is marked in place (markInPlace). An entry of any other
// kind, a folder of another account or one others may write (whose owner
// could remove the mark) is swapped at once for a fresh record folder,
// flushed first; the swap is flushed, and only then is the old entry
// removed, never followed. An entry gone meanwhile gets a fresh record all
// the same. At every moment the user is named by his entry or by the mark.
// `why` names the entry and the error that failed.
Record ensureRecord(int rootFd, const QByteArray &name, std::uint64_t mount, const QString &path, QString &why) {
  // The entry itself, never followed, open only as a place: what is looked
  // at is what is worked on, and a FIFO or device is never opened.
  UniqueFd entry(::openat(rootFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  const bool present = entry.valid() && ::fstat(entry.get(), &st) == 0;
  if (!present && errno != ENOENT) {
    why = QStringLiteral("%1 cannot be looked at: %2").arg(path, errnoText(errno));
    return Record::kNone;
  }
  if (present && S_ISDIR(st.st_mode)) {
    const auto folderMount = mountIdOf(entry.get());
    if (!folderMount || *folderMount != mount) {
      why = QStringLiteral("%1: %2").arg(path, folderMount ? QStringLiteral("another file system is mounted there")
                                                            : QStringLiteral("its mount cannot be told"));
      return folderMount ? Record::kMounted : Record::kNone;
    }
    if (isOwnFolder(st)) return markInPlace(rootFd, name, st, mount, path, why);
  }
  entry.reset();
  // A new record folder under a name no user has (no reset names it; should
  // a crash leave it, the next reset removes it). A name under which the
  // library keeps a database is a user's, and is never taken.
  QByteArray temp;
  const QString holderPath = QDir::cleanPath(path + QStringLiteral("/.."));
  bool databasesUnseen = false;
  if (makeUnique(kRecordInTheMaking, temp, [rootFd, &databasesUnseen](const QByteArray &candidate) {
        switch (libraryDatabaseOf(candidate)) {
          case Database::kPresent:
            errno = EEXIST;
            return -1;
          case Database::kUnknown:
            databasesUnseen = true;
            return -1;
          case Database::kNone:
            break;
        }
        return ::mkdirat(rootFd, candidate.constData(), kUserFolderMode);
      }) != 0) {
    why = QStringLiteral("%1: a record folder cannot be created beside it: %2%3")
              .arg(path, databasesUnseen ? QStringLiteral("the library's databases in %1 cannot be looked at: ")
                                               .arg(QLatin1String(kLibraryDatabaseFolder))
                                         : QString(),
                   errnoText(errno));
    return Record::kNone;
  }
  const QString tempPath = holderPath + QLatin1Char('/') + QFile::decodeName(temp);
  bool made = false;
  {
    UniqueFd folder(::openat(rootFd, temp.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || ::fchmod(folder.get(), kUserFolderMode) != 0) {
      why = QStringLiteral("%1 cannot be set up: %2").arg(tempPath, errnoText(errno));
    } else if (ensureMark(folder.get(), mount, tempPath, why) != Mark::kFailed) {
      made = syncFolder(folder.get());
      if (!made) why = QStringLiteral("%1 cannot be flushed: %2").arg(tempPath, errnoText(errno));
    }
  }
  if (made && ::renameat2(rootFd, temp.constData(), rootFd, name.constData(),
                          present ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    why = QStringLiteral("%1 cannot be replaced by a record folder: %2").arg(path, errnoText(errno));
    made = false;
  }
  if (!made) {
    ::unlinkat(rootFd, (temp + '/' + kNotClearedMark).constData(), 0);
    ::unlinkat(rootFd, temp.constData(), AT_REMOVEDIR);
    return Record::kNone;
  }
  // The swap is on disk before the old entry, now under the temporary name,
  // goes: until then either names the user. Should the flush fail, the old
  // entry stays where it is (the removal at a reset's end takes it once the
  // data root is on disk).
  if (!syncFolder(rootFd)) {
    why = QStringLiteral("%1 cannot be flushed: %2; the entry it replaced stays as %3")
              .arg(holderPath, errnoText(errno), tempPath);
    return Record::kNotOnDisk;
  }
  if (present && !removeEntry(rootFd, temp, mount, tempPath)) {
    why = QStringLiteral("the entry it replaced stays as %1 (the lines before say why)").arg(tempPath);
    return Record::kNotClean;
  }
  return Record::kInPlace;
}

// Puts on disk the marks that ensureRecord found or made in the folders
// `marked` of the data root `rootFd` (at `rootPath`): one flush of the
// whole file system instead of one for each folder. Should that fail, each
// folder is flushed on its own; for a folder that cannot be, `notOnDisk`
// gets why. The folders whose marks are on disk, in the order given.
template <typename NotOnDisk>
std::vector<QByteArray> flushMarks(int rootFd, const QString &rootPath, const std::vector<QByteArray> &marked,
                                   NotOnDisk notOnDisk) {
  if (marked.empty() || ::syncfs(rootFd) == 0) return marked;
  logStoreError("cannot flush", rootPath, errnoText(errno));
  std::vector<QByteArray> flushed;
  for (const QByteArray &name : marked) {
    const QString path = rootPath + QLatin1Char('/') + QFile::decodeName(name);
    UniqueFd folder(::openat(rootFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid() && ::fsync(folder.get()) == 0)
      flushed.push_back(name);
    else
      notOnDisk(QStringLiteral("%1 cannot be flushed: %2").arg(path, errnoText(errno)));
  }
  return flushed;
}

ResetRoot openResetRoot(const QString &dataRoot) {
  ResetRoot root{openStoreDir(dataRoot, 0, Trust::kRemoveAll), std::nullopt, QDir::cleanPath(dataRoot)};
  if (root.dir.usable()) root.mount = storeMount(root.dir);
  return root;
}

// Removes the entry `path` from the folder holding it, which must be usable
// as the store's own, as removeEntry does, keeping what `keep` says. Only a
// mark that is not there lets a folder go: when the folder or the mark
// cannot be looked at, nothing is removed.
bool removeFromHolder(const QString &path, Keep keep) {
  const EntryHolder holder = openEntryHolder(path);
  if (!holder.mount) return holder.dir.state == DirState::kMissing && !holder.name.isEmpty();
  const int holderFd = holder.dir.fd.get();
  const QByteArray &name = holder.name;
  const QString &clean = holder.path;
  UniqueFd folder(::openat(holderFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid()) {
    if (keep == Keep::kFolder) return emptyEntry(holderFd, name, *holder.mount, clean, kNotClearedMark);
    struct stat mark {};
    if (::fstatat(folder.get(), kNotClearedMark, &mark, AT_SYMLINK_NOFOLLOW) == 0)
      return emptyEntry(holderFd, name, *holder.mount, clean, kNotClearedMark);
    if (const int error = errno; error != ENOENT) {
      logStoreError("cannot look at", clean + QLatin1Char('/') + QLatin1String(kNotClearedMark), errnoText(error));
      return false;
    }
  } else if (const int error = errno; error != ENOENT && error != ENOTDIR && error != ELOOP) {
    // Gone, or no folder at all (a file or link, which holds no mark):
    // anything else is an error of the moment.
    logStoreError("cannot look at", clean, errnoText(error));
    return false;
  } else if (keep == Keep::kFolder) {
    // An entry of another kind holds no finger, and while a reset runs it
    // names its user as a folder does: one the reset could not replace by
    // a record, whose database it then leaves, would be named nowhere.
    return true;
  }
  return removeEntry(holderFd, name, *holder.mount, clean);
}

// The end of a reset whose data root is gone whole (removed from outside):
// no record can be made where nothing is, so the reset is complete only
// when every user it named was cleared.
bool endWithTheDataRootGone(ResetEnd &end) {
  end.count.notRecorded = std::max(0L, static_cast<long>(end.namedUsers.size()) - end.count.cleared);
  if (end.count.notRecorded > 0)
    logStoreError("no record", end.root.path,
                  QStringLiteral("the data root is gone; %1 users not cleared are named nowhere")
                      .arg(end.count.notRecorded));
  return end.count.notRecorded == 0;
}

// The end of a reset that could not look at the data root's entries: every
// user named and not cleared keeps his entry as it was, and counts as kept
// where his record was on disk before his database's turn, as without a
// record otherwise; any other user in the data root is not seen at all.
bool endWithoutLookingAtTheEntries(ResetEnd &end) {
  for (const QByteArray &user : end.namedUsers)
    if (!end.cleared(user))
      ++(end.recordedBefore(user) && !end.mountedBefore(user) ? end.count.kept : end.count.notRecorded);
  end.count.allTold = false;
  return false;
}

// The entries of the data root, sorted, then every user the reset named and
// did not clear whose entry has gone meanwhile: a record is all that would
// name him. `listed` gets how many were listed. False (logged) when the
// data root cannot be read whole.
bool listEntriesAndUsersGone(const ResetEnd &end, std::vector<QByteArray> &names, std::size_t &listed) {
  if (!listFolder(end.rootFd(), names)) {
    logStoreError("cannot read", end.root.path, errnoText(errno));
    return false;
  }
  std::sort(names.begin(), names.end());
  listed = names.size();
  for (const QByteArray &user : end.namedUsers)
    if (!end.cleared(user) && !std::binary_search(names.begin(), names.begin() + listed, user))
      names.push_back(user);
  return true;
}

// Settles the entry `name` of the data root (`listed`: it was there when the
// data root was listed, not a user gone since). A cleared user's entry goes;
// a record folder in the making waits for the leftovers' turn; any other
// entry names a user whose database still holds fingers, or one who came
// after the reset named its users: it stays, as his record, until a reset
// clears his database, and the fingers in it go once its mark is on disk.
// A user named whose record was not on disk before the reset keeps his
// entry as it is: his database was not touched, and the entry is all that
// names him.
void settleEntry(ResetEnd &end, const QByteArray &name, bool listed) {
  const QString entryPath = end.pathOf(name);
  if (end.cleared(name)) {
    end.complete = removeEntry(end.rootFd(), name, *end.root.mount, entryPath) && end.complete;
    return;
  }
  if (!end.named(name) && isRecordInTheMaking(name)) {
    end.leftovers.push_back(name);
    return;
  }
  end.complete = false;
  if (listed && end.recordedUsers && end.named(name) && !end.recordedBefore(name)) {
    ++end.count.notRecorded;
    return;
  }
  QString why;
  switch (ensureRecord(end.rootFd(), name, *end.root.mount, entryPath, why)) {
    case Record::kMarkFound:
      (end.recordedBefore(name) ? end.onDisk : end.marked).push_back(name);
      break;
    case Record::kMarkMade:
      end.marked.push_back(name);
      break;
    case Record::kInPlace:
      end.kept(entryPath);
      break;
    case Record::kNotClean:
    case Record::kNotOnDisk:
      end.kept(entryPath);
      logStoreError("left in place", why, QStringLiteral("beside the record"));
      break;
    case Record::kMounted:
    case Record::kNone:
      end.noRecord(why);
      break;
  }
}

// Removes the leftovers. A record folder in the making names no user, but
// an entry that a record took the place of may, until the swap is on disk
// (the marking goes on when the data root cannot be flushed, and holds that
// user's database): they go, as a cleared user's entry does, only once the
// data root is on disk, and stay for a later reset otherwise.
void removeLeftovers(ResetEnd &end) {
  if (end.leftovers.empty()) return;
  if (!flushFolder(end.rootFd(), end.root.path)) {
    end.complete = false;
    return;
  }
  for (const QByteArray &name : end.leftovers)
    end.complete = removeEntry(end.rootFd(), name, *end.root.mount, end.pathOf(name)) && end.complete;
}

// Empties the kept users' folders but for their marks. The marks are on
// disk before the first finger goes, whoever made them and whether or not
// an earlier flush went well: one flush of the file system for all the
// marks not yet known to be there.
void emptyKeptFolders(ResetEnd &end) {
  for (QByteArray &name : flushMarks(end.rootFd(), end.root.path, end.marked,
                                     [&end](const QString &why) { end.noRecord(why); }))
    end.onDisk.push_back(std::move(name));
  std::sort(end.onDisk.begin(), end.onDisk.end());
  for (const QByteArray &name : end.onDisk) {
    const QString entryPath = end.pathOf(name);
    end.kept(entryPath);
    if (!emptyEntry(end.rootFd(), name, *end.root.mount, entryPath, kNotClearedMark))
      logStoreError("left in place",
                    QStringLiteral("%1 cannot be emptied (the lines before name what stays)").arg(entryPath),
                    QStringLiteral("beside the record"));
  }
}

// A record names its user only while nobody but the service can rename it
// away: in a data root that another account may write, he could. Said when
// there are kept users.
void warnWhenOthersMayRenameRecords(const ResetEnd &end) {
  struct stat rootSt {};
  if (end.count.kept > 0 && ::fstat(end.rootFd(), &rootSt) == 0 &&
      (rootSt.st_uid != ::geteuid() || (rootSt.st_mode & (S_IWGRP | S_IWOTH))))
    logStoreError("records not safe", end.root.path,
                  QStringLiteral("another account may rename them away (owner uid %1, mode %2)")
                      .arg(rootSt.st_uid)
                      .arg(rootSt.st_mode & 07777, 4, 8, QLatin1Char('0')));
}

// The data root's own end, once its entries are settled (`complete`: all
// that should go went): what was removed is gone only once the data root is
// on disk (a crash could otherwise bring back fingers after a reset that
// said it was done); then the emptied data root goes too, but for a link's
// target, which stays for the link (an administrator made it to keep the
// data elsewhere), and a mount point, which cannot go. True when the data
// root is gone or empty and that is on disk.
bool endDataRoot(const ResetRoot &root, bool complete) {
  if (!flushFolder(root.dir.fd.get(), root.path) || !complete) return false;
  if (root.dir.viaLink) return true;
  const auto parentMount = mountIdOf(root.dir.parent.get());
  if (parentMount && *parentMount != *root.mount) return true;
  if (::unlinkat(root.dir.parent.get(), root.dir.name.constData(), AT_REMOVEDIR) == 0)
    return flushFolder(root.dir.parent.get(), splitPath(root.path).first);
  const int error = errno;
  if (error == ENOENT) return true;
  // Without mount ids a mount point shows only by the error.
  std::vector<QByteArray> left;
  if (!parentMount && error == EBUSY && listFolder(root.dir.fd.get(), left) && left.empty()) return true;
  logStoreError("cannot remove", root.path, errnoText(error));
  return false;
}

}  // namespace

bool removeUserFolder(const QString &featureDir, bool keepFolder) {
  return isSafeName(QFile::decodeName(splitPath(featureDir).second)) &&
         removeFromHolder(featureDir, keepFolder ? Keep::kFolder : Keep::kMarked);
}

bool usersNamedIn(const QString &dataRoot, std::vector<QByteArray> &users) {
  users.clear();
  const StoreDir root = openStoreDir(dataRoot, 0, Trust::kRemoveAll);
  if (root.state == DirState::kMissing) return true;
  if (!root.usable()) return false;
  // Only the names: what an entry is does not matter, so nothing needs to
  // be looked at.
  // A listing cut short still gives the names it saw: those users are
  // cleared, and the rest stay for a later reset.
  const bool complete = listFolder(root.fd.get(), users);
  if (!complete) logStoreError("cannot read", root.path, errnoText(errno));
  users.erase(std::remove_if(users.begin(), users.end(), isRecordInTheMaking), users.end());
  std::sort(users.begin(), users.end());
  return complete;
}

bool recordUsersBeforeReset(const QString &dataRoot, std::vector<QByteArray> *recorded,
                            std::vector<QByteArray> *mounted) {
  if (recorded) recorded->clear();
  if (mounted) mounted->clear();
  const ResetRoot root = openResetRoot(dataRoot);
  if (root.dir.state == DirState::kMissing) return true;
  if (!root.mount) return false;
  const int rootFd = root.dir.fd.get();
  std::vector<QByteArray> names;
  bool complete = listFolder(rootFd, names);
  if (!complete) logStoreError("cannot read", root.path, errnoText(errno));
  const auto noRecord = [&](const QString &why) {
    logStoreError("no record", why, QStringLiteral("its user stays named by what the entry holds"));
    complete = false;
  };
  std::vector<QByteArray> named;   // on disk already, or named by the entry itself
  std::vector<QByteArray> marked;  // marks found or made, flushed below
  // One entry at a time, each closed before the next. A record folder in
  // the making that a crash left is no user: nothing to record.
  for (const QByteArray &name : names) {
    if (isRecordInTheMaking(name)) continue;
    const QString entryPath = root.path + QLatin1Char('/') + QFile::decodeName(name);
    QString why;
    switch (ensureRecord(rootFd, name, *root.mount, entryPath, why)) {
      case Record::kMarkFound:
      case Record::kMarkMade:
        marked.push_back(name);
        break;
      case Record::kNotClean:
        logStoreError("left in place", why, QStringLiteral("beside the record"));
        [[fallthrough]];
      case Record::kInPlace:
        named.push_back(name);
        break;
      case Record::kNotOnDisk:
        logStoreError("left in place", why, QStringLiteral("beside the record"));
        noRecord(QStringLiteral("%1: the record in its place is not on disk").arg(entryPath));
        break;
      case Record::kMounted:
        // No delete removes such a folder and no crash does: it names its
        // user by what it is, as long as it stays mounted.
        noRecord(why);
        named.push_back(name);
        if (mounted) mounted->push_back(name);
        break;
      case Record::kNone:
        noRecord(why);
        break;
    }
  }
  if (mounted) std::sort(mounted->begin(), mounted->end());
  // Every mark is on disk before any database is touched, also one found
  // in place (an earlier reset may have ended between making it and
  // flushing it): one flush of the whole file system instead of one for
  // each folder. A record that replaced an entry was flushed as it was
  // made.
  for (QByteArray &name : flushMarks(rootFd, root.path, marked, noRecord)) named.push_back(std::move(name));
  if (recorded) {
    std::sort(named.begin(), named.end());
    *recorded = std::move(named);
  }
  return complete;
}

bool clearDataRoot(const QString &dataRoot, const std::vector<QByteArray> &clearedUsers,
                   const std::vector<QByteArray> &namedUsers, ResetTally *tally,
                   const std::vector<QByteArray> *recordedUsers,
                   const std::vector<QByteArray> *mountedUsers) {
  const ResetRoot root = openResetRoot(dataRoot);
  ResetEnd end{root, clearedUsers, namedUsers, recordedUsers, mountedUsers};
  end.count.cleared = static_cast<long>(clearedUsers.size());
  const auto done = [&](bool result) {
    if (tally) *tally = end.count;
    return result;
  };
  if (root.dir.state == DirState::kMissing) return done(endWithTheDataRootGone(end));
  std::vector<QByteArray> names;
  std::size_t listed = 0;
  if (!root.mount || !listEntriesAndUsersGone(end, names, listed)) return done(endWithoutLookingAtTheEntries(end));
  // One entry at a time, each closed before the next.
  for (std::size_t i = 0; i < names.size(); ++i) settleEntry(end, names[i], i < listed);
  removeLeftovers(end);
  emptyKeptFolders(end);
  warnWhenOthersMayRenameRecords(end);
  return done(endDataRoot(root, end.complete));
}

}  // namespace vyx
