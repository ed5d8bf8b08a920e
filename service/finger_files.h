// The enrolled fingers on disk. Each finger is one file of three template
// slots in the user's directory (the data root followed by the user id),
// named "<user id>_<id>_<finger name>" with the id in decimal, at least two
// digits. User ids and finger names may hold "_", so a name is read back as
// the user id (known from the directory), "_", the digits of the id, "_",
// and everything after that as the finger name. The folders are opened
// through the trusted walk (store_dir.h) and a file is a finger only under
// the store's file rule (store_trust.h).
#pragma once

#include <sys/types.h>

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

// The data root and the folders above it are listed by anyone, as any
// folder under /usr/share is; a user's folder is the service's alone: who
// enrolled and the names of their fingers are nobody else's business.
inline constexpr mode_t kDataRootMode = 0755;
inline constexpr mode_t kUserFolderMode = 0700;
// A finger file holds biometric data: only the service reads it.
inline constexpr mode_t kFingerFileMode = 0600;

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

}  // namespace vyx
