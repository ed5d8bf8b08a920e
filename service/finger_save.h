// The save of a finger file, atomic on disk (a temporary file flushed and
// then renamed, never over an existing entry), and the start-up clean-up of
// the temporary files that interrupted saves left. It rests on the user
// folder of finger_files.h and the calls of folder_ops.h.
#pragma once

#include <QString>

namespace vyx {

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

}  // namespace vyx
