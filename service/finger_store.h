// The enrolled fingers on disk. Each finger is one file of three template
// slots in the user's directory (the data root followed by the user id),
// named "<user id>_<id>_<finger name>" with the id in decimal, at least two
// digits. User ids and finger names may hold "_", so a name is read back as
// the user id (known from the directory), "_", the digits of the id, "_",
// and everything after that as the finger name.
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QMap>
#include <QString>

#include "store_dir.h"

namespace vyx {

// Where the framework keeps the enrolled fingers; a user's directory is this
// text followed directly by the user id.
inline constexpr char kDataRoot[] = "/usr/share/vyx-authentication/modes/zq3300/data/";
// The host framework's own database, which the service only reads.
inline constexpr char kUserDatabase[] = "/opt/vantor/db/vantor.db";

// Makes sure the data root `dir` is there: missing folders on its path are
// made (0755, whatever the umask) and every folder is checked as the store
// checks it. False (and a log line) when it cannot be used; `why` then gets
// the folder and the reason.
bool ensureDir(const QString &dir, QString *why = nullptr);

// Size of one template slot and of a whole finger file (three slots, no
// header).
inline constexpr int kTemplateSlotSize = 20480;
inline constexpr int kFingerFileSize = 3 * kTemplateSlotSize;

// A stored finger file as read back from its name.
struct FingerFile {
  QString path;        // absolute path of the file
  QByteArray fileName; // its name in the user's folder, as the file system has it
  qint64 size = 0;     // its size in bytes
  QString idText;      // the id as written in the name ("02")
  int id = 0;          // the id as a number
  QString fingerName;  // everything after the id's "_"
};

// True when `name` may be used as one component of a path under the data
// root: not empty, not "." or "..", and without "/" or NUL. User ids and
// finger names that fail this are refused before they reach a path.
bool isSafeName(const QString &name);

// The directory of a user's finger files.
QString userFeatureDir(const QString &userId);

// The id in a file name: at least two digits, zero-padded.
QString paddedFingerId(int id);

// "<featureDir>/<userId>_<id>_<fingerName>".
QString fingerFilePath(const QString &featureDir, const QString &userId, int id, const QString &fingerName);

// Reads a file name of `userId`'s directory; nothing when the name is not
// one of that user's finger files.
std::optional<FingerFile> parseFingerFileName(const QString &fileName, const QString &userId);

// Longest name of a folder or file: longer user ids and finger names are
// refused before anything is done with them.
bool fitsFileName(const QString &name);

// A user's folder (the data root followed by the user id), opened for the
// store's work. Only the service may change it and the data root above it;
// one that another account owns or could write is refused (and logged), and
// then holds no fingers for the store.
class UserFolder {
 public:
  // Opens the folder as it is; nothing is made.
  static UserFolder open(const QString &featureDir);
  // The same, making the folder (0700) and the data root (0755, with its
  // parents) when missing, whatever the umask. Either way a usable folder
  // is left with mode 0700.
  static UserFolder create(const QString &featureDir);

  DirState state() const { return dir_.state; }
  bool usable() const { return dir_.usable(); }
  const QString &path() const { return path_; }
  int fd() const { return dir_.fd.get(); }

  // The user's finger files, largest first and files of equal size by name
  // (every stored file has the same size, so this is name order). A finger
  // file is a regular file of the service, writable by no one else, with
  // one name, whose name reads back as one of this user's: anything else
  // (a link, a FIFO, a device, a folder, a file of another account, a
  // second name of a file) is passed over, never opened and never followed.
  std::vector<FingerFile> fingers() const;
  // Reads a finger file into `buffer` (which gets kFingerFileSize bytes,
  // zeroed first). Opens without following a link and without waiting, and
  // reads only when what it opened is a finger file of kFingerFileSize
  // bytes: a file of another size is listed but never read, so it matches
  // nothing. False when it cannot be read.
  bool read(const FingerFile &file, std::vector<unsigned char> &buffer) const;
  // Gives a finger file the name `newFileName` in this folder unless that
  // name is taken in any form. Never copies.
  bool rename(const FingerFile &file, const QString &newFileName) const;
  // Removes a finger file's name.
  bool remove(const FingerFile &file) const;
  // Removes the folder when it is empty (an entry of any kind keeps it).
  bool removeIfEmpty() const;

 private:
  static UserFolder openAs(const QString &featureDir, bool create);
  StoreDir root_;
  StoreDir dir_;
  QString path_;
  QString userId_;
};

// The finger files of a user's folder (UserFolder::fingers); none when the
// folder is missing or refused.
std::vector<FingerFile> listFingerFiles(const QString &featureDir);

// Id -> finger name of the files in `dir`; a missing directory gives an
// empty map.
QMap<int, QString> scanFingerFiles(const QString &dir);
// True when one of the map's names equals `name` exactly.
bool getSameFinger(const QMap<int, QString> &fileNames, const QString &name);
// The smallest id from 1 upward that no finger file of `dir` carries.
int nextFingerId(const QString &dir);

// Writes `length` bytes as `featureFile` (in `featureDir`, made 0700 when
// missing): the bytes go to a temporary file in the same folder (mode 0600),
// which is flushed to disk and then renamed to its name, so a reader never
// sees a partial file and a failed write leaves nothing behind. An existing
// entry of that name is never replaced. The temporary file keeps the folder
// from being taken for empty while the save runs; one that a crash leaves
// behind is removed at the next start (removeInterruptedSaves). 0 on
// success, else one of the values below.
enum SaveStatus {
  kSaveOk = 0,
  kSaveCannotCreate = 2,  // the folder or the temporary file cannot be made
  kSaveShortWrite = 3,    // the bytes could not all be written and flushed
  kSaveExists = 4,        // an entry of that name is already there
  kSaveCannotRename = 5,  // the finished file could not take its name
  kSaveRefused = 6,       // the folder is another account's or open to one
  kSaveNotSynced = 7,     // the folder could not be flushed after the rename: the new file was removed again
};
int saveFeatureData(const void *data, int length, const QString &featureDir, const QString &featureFile);

// The prefix of a save's temporary file. It has no "_", so it never reads
// back as a finger file.
inline constexpr char kSavePrefix[] = ".saving-";

// Removes the temporary files that interrupted saves left in the user
// folders of the data root `dataRoot` (regular files only, in usable
// folders). Run once the service is the only instance, before it takes
// work. The number removed; `complete` is false when a folder or entry
// could not be looked at or a save could not be removed (logged), so some
// may be left.
int removeInterruptedSaves(const QString &dataRoot, bool *complete = nullptr);

// Removes a file, a link (not what it points to) or a folder tree (never
// following a link inside it, never descending into another mount) as
// removeEntry does. The folder holding it must be usable as the store's
// own. Nothing happens for an empty path. True when it is gone (or was
// never there).
bool removePath(const QString &path);

// The names of the entries directly in the data root `dataRoot`, of every
// kind, whoever made them and whatever their modes: each names a user whose
// on-host database a reset clears (a name without a database costs
// nothing). True with no names when the data root is missing; false (logged)
// when it cannot be read whole, or is refused (a link another account could
// have made, a folder on its way open to others): nothing is then done
// through it.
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
// it and stays, and with `keepFolder` any folder stays, emptied (a reset
// is running, and the folder names its user to it). When the folder or its
// mark cannot be looked at, nothing is removed. True when every finger is
// gone.
bool removeUserFolder(const QString &featureDir, bool keepFolder = false);

// The reset's intent, on disk before it touches any database: every entry
// of the data root `dataRoot` becomes the record of a user not yet cleared
// (a folder of the service holding kNotClearedMark), with the finger files
// it holds. An entry of another kind, or a folder that is not the
// service's own, is swapped for a fresh record folder. A delete or a crash
// while the databases are cleared then leaves every user named. False
// (logged) when some entry could not be made a record or the marks could
// not be flushed: those users stay named by what their entries hold.
bool recordUsersBeforeReset(const QString &dataRoot);

// What clearDataRoot did, for the reset's closing line.
struct ResetTally {
  long cleared = 0;      // users whose databases were cleared
  long kept = 0;         // users not cleared, each named by a record
  long notRecorded = 0;  // users not cleared whose record could not be made (their entries stay as they were)
};

// Removes from the data root `dataRoot` the entries of `clearedUsers`
// (sorted; the users whose on-host databases are cleared) as removeEntry
// does, and then the data root itself, unless it is a mount point (the
// service's sandbox mounts it on itself) or the target of a symbolic link
// (an administrator's move to another disk), which stay, empty. Any other
// entry names a user whose database still holds fingers, or one that came
// after the list was made: it stays so that the next reset names him again,
// as a record holding only kNotClearedMark (an entry of another kind is
// replaced by one). A user of `namedUsers` (sorted; every user the reset
// named) who is not cleared gets a record even when his entry has gone
// meanwhile. The changes are flushed to disk. True when the data root is
// gone or empty and that is on disk; what stays is logged; `tally` gets the
// counts.
bool clearDataRoot(const QString &dataRoot, const std::vector<QByteArray> &clearedUsers,
                   const std::vector<QByteArray> &namedUsers = {}, ResetTally *tally = nullptr);

// True when the host framework's user database names `userId` (table
// `user`, column `user_id`). The database is only read: a missing or
// unreadable database answers false and is never created.
bool userExists(const QString &userId, const QString &database = QString::fromLatin1(kUserDatabase));

}  // namespace vyx
