// The reset's records and the removals that respect them. A reset names a
// user by every entry of the data root; a user whose on-host database it
// has not cleared keeps a record (a folder holding kNotClearedMark) that no
// delete or failed save removes, and the data root goes only once it is
// empty. It rests on the walk (store_dir.h), the removal (store_removal.h)
// and the finger files' layout (finger_files.h).
#pragma once

#include <vector>

#include <QByteArray>
#include <QString>

namespace vyx {

// Where the library keeps its on-host databases: the file
// kLibraryDatabasePrefix followed by the user id in this folder.
inline constexpr char kLibraryDatabaseFolder[] = "/usr";
inline constexpr char kLibraryDatabasePrefix[] = "ZYL_";

// The names of the entries directly in the data root `dataRoot`, of every
// kind, whoever made them and whatever their modes: each names a user whose
// on-host database a reset clears (a name without a database costs
// nothing). A record folder that a reset was making when it crashed is no
// user and is left out: a name of its shape under which the library keeps
// no database (one under which it keeps one is a user's). True with no
// names when the data root is missing; false (logged) when it cannot be
// read whole, or is refused (a link another account could have made, a
// folder on its way open to others): nothing is then done through it, and
// the users cannot all be told.
bool usersNamedIn(const QString &dataRoot, std::vector<QByteArray> &users);

// The file that a reset leaves in the folder of a user whose on-host
// database it has not cleared: with it the folder is never taken for empty
// (a failed save, the delete of a last finger or of all the user's fingers
// keep it), so the user stays named until a reset clears his database. It
// has no "_", so it never reads back as a finger file. A record is always
// the service's own: a folder of the service, mode 0700, holding the mark
// as the service's own regular file with one name.
inline constexpr char kNotClearedMark[] = ".database-not-cleared";

// Removes a user's folder (the data root followed by the user id) as
// removePath does; a folder that holds kNotClearedMark is emptied but for
// it and stays, and with `keepFolder` any folder stays, emptied, and an
// entry of another kind stays as it is (a reset is running, and the entry
// names its user to it). When the folder or its mark cannot be looked at,
// nothing is removed. True when every finger is gone.
bool removeUserFolder(const QString &featureDir, bool keepFolder = false);

// The reset's intent, on disk before it touches any database: every entry
// of the data root `dataRoot` becomes the record of a user not yet cleared
// (a folder of the service holding kNotClearedMark), with the finger files
// it holds. An entry of another kind, or a folder that is not the service's
// own, is swapped for a fresh record folder; a folder with another file
// system mounted on it, whoever owns it and whatever its mode, stays as it
// is. A record folder that a reset was making when it crashed (as
// usersNamedIn tells it) is no user and gets no record. A delete or a crash
// while the databases are cleared then leaves every user named. The marks
// are flushed with one flush of the file system (should that fail, each
// folder on its own). `recorded` gets the users whose databases may be
// cleared (sorted): those whose records are on disk, and those named by a
// folder with another file system mounted on it, which no delete or crash
// removes; `mounted` gets the latter alone (sorted). Any other user (his
// record could not be made, or made durable) is logged with the entry and
// the error, and stays named by what his entry holds: his database must
// not be touched. False when some user is not recorded so.
bool recordUsersBeforeReset(const QString &dataRoot, std::vector<QByteArray> *recorded = nullptr,
                            std::vector<QByteArray> *mounted = nullptr);

// What clearDataRoot did, for the reset's closing line.
struct ResetTally {
  long cleared = 0;      // users whose databases were cleared
  long kept = 0;         // users not cleared, each named by a record
  long notRecorded = 0;  // users not cleared whose record could not be made (their entries stay as they were)
  // False when the users in the data root cannot all be told: it is
  // refused, or it (or the mount it lies on) cannot be read whole. The
  // counts are then of the users seen only.
  bool allTold = true;
};

// Removes from the data root `dataRoot` the entries of `clearedUsers`
// (sorted; the users whose on-host databases are cleared) as removeEntry
// does, and then the data root itself, unless it is a mount point (the
// service's sandbox mounts it on itself) or the target of a symbolic link
// (an administrator's move to another disk), which stay, empty. Any other
// entry names a user whose database still holds fingers, or one that came
// after the list was made: it stays so that the next reset names him
// again, as a record holding only kNotClearedMark (an entry of another
// kind is replaced by one); its fingers go only once the mark is on disk
// (the marks not known to be there are flushed together first). A user of
// `namedUsers` (sorted; every user the reset named) who is not cleared
// gets a record even when his entry has gone meanwhile.
//
// With `recordedUsers` and `mountedUsers` (sorted; what
// recordUsersBeforeReset gave), a mark found in the folder of a recorded
// user is on disk already and is not flushed again, and the entry of a
// user named but not recorded (his database was not touched) stays as it
// is, counted as without a record. A data root whose entries cannot be
// looked at again leaves every entry as it is: a user named and not
// cleared then counts as kept when his record was on disk before his
// database's turn (a mount is no record), as without a record otherwise.
//
// A record folder that a reset was making (or the entry a record replaced)
// is removed as a cleared user's entry is once the data root is on disk,
// and counted as no user; a name the reset named, or one under which the
// library keeps a database, is a user's whatever its shape. The changes
// are flushed to disk. True when the data root is gone or empty and that
// is on disk; what stays is logged; `tally` gets the counts.
bool clearDataRoot(const QString &dataRoot, const std::vector<QByteArray> &clearedUsers,
                   const std::vector<QByteArray> &namedUsers = {}, ResetTally *tally = nullptr,
                   const std::vector<QByteArray> *recordedUsers = nullptr,
                   const std::vector<QByteArray> *mountedUsers = nullptr);

}  // namespace vyx
