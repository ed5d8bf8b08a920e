// The service's finger files on disk: names read back by user id and number,
// the next free number, atomic saves, what the store takes for a finger file
// and which folders it uses, tree removal, the clean-up after interrupted
// saves, the log form of a caller's string and the read-only lookup in the
// framework's user database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "finger_store.h"
#include "service_log.h"
#include "support/cannot_run_here.h"

namespace {

namespace fs = std::filesystem;

QString q(const std::string &s) { return QString::fromStdString(s); }

// A reset's removal after every user the data root names had his on-host
// database cleared.
bool clearAsAfterAReset(const QString &dataRoot) {
  std::vector<QByteArray> users;
  vyx::usersNamedIn(dataRoot, users);
  return vyx::clearDataRoot(dataRoot, users);
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the missing folders of `dir` with mode 0755, whatever the umask: the
// store refuses folders that others could write.
void makeDirs(const fs::path &dir) {
  if (dir.empty() || fs::exists(fs::symlink_status(dir))) return;
  makeDirs(dir.parent_path());
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

// A file of mode 0644 (or `mode`), in folders made as makeDirs does.
void touch(const fs::path &path, const std::string &content = "x", fs::perms mode = fs::perms(0644)) {
  makeDirs(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, mode);
}

struct FileState {
  fs::perms mode;
  uid_t owner;
  std::string content;
  bool operator==(const FileState &) const = default;
};
FileState stateOf(const fs::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {fs::status(path).permissions(), st.st_uid, S_ISREG(st.st_mode) ? readAll(path) : std::string()};
}

// Sets the umask for one scope and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// The names in a folder, sorted.
std::vector<std::string> names(const fs::path &dir) {
  std::vector<std::string> out;
  for (const auto &entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each of `users` in `dataRoot` is a reset's record: a folder of mode 0700
// holding the mark alone.
void expectRecords(const fs::path &dataRoot, std::initializer_list<const char *> users) {
  for (const char *user : users) {
    EXPECT_EQ(names(dataRoot / user), std::vector<std::string>{vyx::kNotClearedMark}) << user;
    EXPECT_EQ(stateOf(dataRoot / user).mode, fs::perms(0700)) << user;
  }
}

// A reset's counts: users cleared, kept, not cleared and without a record.
std::array<long, 3> countsOf(const vyx::ResetTally &tally) { return {tally.cleared, tally.kept, tally.notRecorded}; }

std::vector<std::string> fingerNames(const std::vector<vyx::FingerFile> &files) {
  std::vector<std::string> names;
  for (const auto &file : files) names.push_back(file.fingerName.toStdString());
  return names;
}

// A temporary directory removed after each test.
class FingerStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zyl-fingers-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST(FingerFileNames, ReadBackAsUserIdNumberAndTheRest) {
  struct Case {
    const char *file;
    const char *user;
    bool valid;
    int id;
    const char *idText;
    const char *finger;
  };
  const Case cases[] = {
      {"alice_01_left", "alice", true, 1, "01", "left"},
      {"alice_02_left_thumb", "alice", true, 2, "02", "left_thumb"},
      {"alice_100_x", "alice", true, 100, "100", "x"},
      {"a_b_03_x_y", "a_b", true, 3, "03", "x_y"},
      {".bob_04_ring", ".bob", true, 4, "04", "ring"},
      // In user a's directory a file of user a_b is no finger of a's.
      {"a_b_03_x", "a", false, 0, "", ""},
      {"bob_01_left", "alice", false, 0, "", ""},
      {"alice_x1_left", "alice", false, 0, "", ""},
      {"alice__left", "alice", false, 0, "", ""},
      {"alice_01_", "alice", false, 0, "", ""},
      {"alice_01", "alice", false, 0, "", ""},
      {"alice_99999999999_x", "alice", false, 0, "", ""},
      {".saving-Ab12Cd", "alice", false, 0, "", ""},
      {"alice_01_left", "", false, 0, "", ""},
  };
  for (const Case &c : cases) {
    const auto file = vyx::parseFingerFileName(q(c.file), q(c.user));
    ASSERT_EQ(file.has_value(), c.valid) << c.file << " of " << c.user;
    if (!file) continue;
    EXPECT_EQ(file->id, c.id) << c.file;
    EXPECT_EQ(file->idText, q(c.idText)) << c.file;
    EXPECT_EQ(file->fingerName, q(c.finger)) << c.file;
  }
}

TEST(FingerFileNames, EveryNameWrittenReadsBackAsWritten) {
  // Random user ids and finger names over an alphabet rich in "_", digits
  // and dots: what a file name is built from is exactly what it reads back
  // as, so no name can pass for another.
  std::mt19937 random(7);
  const std::string alphabet = "_0123456789.ab_";
  const auto randomName = [&] {
    std::string name(1 + random() % 8, ' ');
    for (char &c : name) c = alphabet[random() % alphabet.size()];
    return q(name);
  };
  for (int i = 0; i < 5000; ++i) {
    const QString user = randomName();
    const QString finger = randomName();
    const int id = 1 + static_cast<int>(random() % 150);
    const QString path = vyx::fingerFilePath("/d/" + user, user, id, finger);
    const auto file = vyx::parseFingerFileName(path.mid(path.lastIndexOf('/') + 1), user);
    ASSERT_TRUE(file) << path.toStdString();
    EXPECT_EQ(file->id, id) << path.toStdString();
    EXPECT_EQ(file->fingerName, finger) << path.toStdString();
  }
}

TEST(FingerFileNames, AreBuiltWithTwoDigitIdsAtLeast) {
  EXPECT_EQ(vyx::paddedFingerId(1), "01");
  EXPECT_EQ(vyx::paddedFingerId(12), "12");
  EXPECT_EQ(vyx::paddedFingerId(100), "100");
  EXPECT_EQ(vyx::fingerFilePath("/d/u_1", "u_1", 3, "left_thumb"), "/d/u_1/u_1_03_left_thumb");
  EXPECT_EQ(vyx::userFeatureDir("alice"), "/usr/share/vyx-authentication/modes/zq3300/data/alice");
}

TEST(FingerFileNames, NamesThatWouldLeaveTheDirectoryAreUnsafe) {
  for (const char *bad : {"", ".", "..", "../etc", "a/b", "/"}) EXPECT_FALSE(vyx::isSafeName(q(bad))) << bad;
  EXPECT_FALSE(vyx::isSafeName(QString::fromLatin1("a\0b", 3)));
  for (const char *good : {"alice", "left_thumb", ".hidden", "...", "a.b", "名字"})
    EXPECT_TRUE(vyx::isSafeName(QString::fromUtf8(good))) << good;
}

TEST_F(FingerStore, ListsOnlyTheUsersFilesInNameOrderAndFindsTheNextFreeId) {
  const fs::path dir = root_ / "u_1";
  for (const char *name : {"u_1_04_ring", "u_1_01_left_thumb", "u_1_02_right", "notes.txt", "u_1_xx_bad"})
    touch(dir / name, std::string(vyx::kFingerFileSize, 'a'));
  fs::create_directories(dir / "u_1_05_directory");

  std::vector<std::string> names;
  for (const auto &file : vyx::listFingerFiles(q(dir.string()))) names.push_back(file.fingerName.toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"left_thumb", "right", "ring"}));

  EXPECT_EQ(vyx::nextFingerId(q(dir.string())), 3) << "ids 1, 2 and 4 are taken";
  const auto map = vyx::scanFingerFiles(q(dir.string()));
  EXPECT_TRUE(vyx::getSameFinger(map, "left_thumb"));
  EXPECT_FALSE(vyx::getSameFinger(map, "left")) << "a name is compared whole";
  EXPECT_FALSE(vyx::getSameFinger(map, "Right")) << "and case-sensitively";

  EXPECT_EQ(vyx::nextFingerId(q((root_ / "nobody").string())), 1);
  EXPECT_TRUE(vyx::scanFingerFiles(q((root_ / "nobody").string())).isEmpty());
}

TEST_F(FingerStore, SaveWritesTheWholeFileUnderItsNameAndLeavesNoTemporaryFile) {
  const fs::path dir = root_ / "new" / "alice";
  std::string bytes(vyx::kFingerFileSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const fs::path file = dir / "alice_01_left";
  ASSERT_EQ(vyx::saveFeatureData(bytes.data(), static_cast<int>(bytes.size()), q(dir.string()), q(file.string())),
            vyx::kSaveOk);
  EXPECT_EQ(readAll(file), bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all)
      << "a new user directory lists its fingers to its owner alone";
}

TEST_F(FingerStore, FoldersAndFilesGetTheirModesWhateverTheUmask) {
  // The data root and its missing parents are made 0755, a user's folder
  // 0700 and a finger file 0600, also when the service was started with a
  // umask that takes nothing off (or everything).
  for (const mode_t mask : {mode_t{0}, mode_t{0777}}) {
    const fs::path top = root_ / ("mask" + std::to_string(mask));
    const fs::path dataRoot = top / "share" / "data";
    const fs::path dir = dataRoot / "bob";
    const std::string bytes(16, 'n');
    int status = 0;
    {
      ScopedUmask umask(mask);
      EXPECT_TRUE(vyx::ensureDir(q(dataRoot.string())));
      status = vyx::saveFeatureData(bytes.data(), 16, q(dir.string()), q((dir / "bob_01_x").string()));
    }
    ASSERT_EQ(status, vyx::kSaveOk) << mask;
    for (const fs::path &made : {top, top / "share", dataRoot})
      EXPECT_EQ(fs::status(made).permissions(), fs::perms(0755)) << made;
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(dir / "bob_01_x").permissions(), fs::perms(0600));
    EXPECT_EQ(readAll(dir / "bob_01_x"), bytes);
  }
}

TEST_F(FingerStore, SaveNeverReplacesAnEntryOfTheSameName) {
  // Whatever holds the name (a finger, a link, a dangling link pointing
  // outside, a folder, a FIFO), the save fails, leaves it as it was, writes
  // nothing where a link points and leaves no temporary file.
  const fs::path dir = root_ / "alice";
  const fs::path outside = root_ / "outside";
  touch(outside / "target", "outside");
  const fs::path file = dir / "alice_01_left";
  const std::string bytes(16, 'n');
  using Plant = void (*)(const fs::path &, const fs::path &);
  const std::pair<const char *, Plant> plants[] = {
      {"a stored finger", [](const fs::path &at, const fs::path &) { touch(at, "stored"); }},
      {"a link", [](const fs::path &at, const fs::path &out) { fs::create_symlink(out / "target", at); }},
      {"a dangling link", [](const fs::path &at, const fs::path &out) { fs::create_symlink(out / "absent", at); }},
      {"a folder", [](const fs::path &at, const fs::path &) { fs::create_directory(at); }},
      {"a FIFO", [](const fs::path &at, const fs::path &) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto &[what, plant] : plants) {
    makeDirs(dir);
    plant(file, outside);
    const auto before = fs::symlink_status(file).type();
    EXPECT_EQ(vyx::saveFeatureData(bytes.data(), 16, q(dir.string()), q(file.string())), vyx::kSaveExists) << what;
    EXPECT_EQ(fs::symlink_status(file).type(), before) << what;
    if (before == fs::file_type::regular) {
      EXPECT_EQ(readAll(file), "stored") << what << ": keeps its bytes";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << what << ": nothing else";
    EXPECT_EQ(readAll(outside / "target"), "outside") << what;
    EXPECT_FALSE(fs::exists(outside / "absent")) << what;
    fs::remove_all(dir);
  }
}

TEST_F(FingerStore, SaveIntoAnUnwritableDirectoryFailsAndWritesNothing) {
  if (geteuid() == 0) {
    // Root writes anywhere; a plain file in the directory's place stops it.
    touch(root_ / "blocked");
    const std::string bytes(16, 'n');
    const fs::path dir = root_ / "blocked" / "alice";
    EXPECT_NE(vyx::saveFeatureData(bytes.data(), 16, q(dir.string()), q((dir / "alice_01_x").string())), 0);
    EXPECT_EQ(readAll(root_ / "blocked"), "x");
    return;
  }
  // A data root the user may not write: the user's folder cannot be made
  // (a folder of the user's own would be given its mode back first).
  const fs::path dataRoot = root_ / "data";
  makeDirs(dataRoot);
  fs::permissions(dataRoot, fs::perms::owner_read | fs::perms::owner_exec);
  const fs::path dir = dataRoot / "alice";
  const std::string bytes(16, 'n');
  EXPECT_EQ(vyx::saveFeatureData(bytes.data(), 16, q(dir.string()), q((dir / "alice_01_x").string())),
            vyx::kSaveCannotCreate);
  fs::permissions(dataRoot, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dataRoot));
}

TEST_F(FingerStore, RemovePathTakesTheWholeTreeAndChangesNothingOutsideIt) {
  // Outside the tree: files that the tree reaches through links of both
  // kinds, and a FIFO. Removing a directory entry needs no permission on
  // the file itself: nothing outside may change mode, owner or content (as
  // root every permission check passes, so only comparing shows a change).
  const fs::path outside = root_ / "outside";
  touch(outside / "keep", "keep");
  touch(outside / "public", "public", fs::perms(0644));
  touch(outside / "group", "group", fs::perms(0640));
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0644), 0);
  const fs::path tree = root_ / "data";
  touch(tree / "alice" / "alice_01_left");
  touch(tree / ".bob" / ".bob_01_x");
  touch(tree / "carol" / "deep" / "deeper" / "f");
  touch(tree / "carol" / ".saving-Ab12Cd");
  fs::create_directory_symlink(outside, tree / "carol" / "link");
  fs::create_symlink(outside / "keep", tree / "alice" / "filelink");
  fs::create_symlink(outside / "fifo", tree / "alice" / "alice_02_fifolink");
  ASSERT_EQ(::mkfifo((tree / "alice" / "alice_03_fifo").c_str(), 0600), 0);
  fs::create_hard_link(outside / "public", tree / "alice" / "alice_04_public");
  fs::create_hard_link(outside / "group", tree / "carol" / "deep" / "alice_05_group");
  const std::vector<fs::path> targets = {outside / "keep", outside / "public", outside / "group", outside};
  std::vector<FileState> before;
  for (const auto &target : targets) before.push_back(stateOf(target));

  EXPECT_TRUE(vyx::removePath(q(tree.string())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(stateOf(targets[i]), before[i]) << targets[i];
  EXPECT_EQ(fs::status(outside / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status(outside / "fifo").permissions(), fs::perms(0644));

  // A link given itself is removed, not its target; so is a FIFO (never
  // opened); an empty path is nothing; a missing one is already gone.
  fs::create_directory_symlink(outside, root_ / "dirlink");
  EXPECT_TRUE(vyx::removePath(q((root_ / "dirlink").string())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "dirlink")));
  EXPECT_EQ(fs::status(outside).permissions(), before.back().mode);
  EXPECT_TRUE(vyx::removePath(QString()));
  EXPECT_TRUE(vyx::removePath(q((root_ / "missing").string())));
  EXPECT_TRUE(vyx::removePath(q((outside / "fifo").string())));
  EXPECT_TRUE(vyx::removePath(q((outside / "keep").string())));
  EXPECT_FALSE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::is_directory(outside));
}

TEST_F(FingerStore, OnlyTheServicesOwnRegularFilesAreFingers) {
  // Entries planted in a user's folder under finger names. Only regular
  // files of the service, writable by no one else, with one name, are
  // listed (one of another size too, but it is never read, so it matches
  // nothing); the rest is never opened (a FIFO would block a reader) and
  // never followed.
  const fs::path dir = root_ / "data" / "u";
  const fs::path outside = root_ / "outside";
  touch(outside / "target", std::string(vyx::kFingerFileSize, 't'));
  touch(outside / "linked", "linked", fs::perms(0640));
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0600), 0);
  const std::string stored(vyx::kFingerFileSize, 's');
  touch(dir / "u_01_real", stored, fs::perms(0600));
  touch(dir / "u_02_short", "0123456789");
  touch(dir / "u_12_long", std::string(vyx::kFingerFileSize + 1, 'l'));
  struct Plant {
    const char *file;
    std::function<void(const fs::path &)> make;
  };
  const std::vector<Plant> plants = {
      {"u_03_filelink", [&](const fs::path &at) { fs::create_symlink(outside / "target", at); }},
      {"u_04_dangling", [&](const fs::path &at) { fs::create_symlink(outside / "absent", at); }},
      {"u_05_fifolink", [&](const fs::path &at) { fs::create_symlink(outside / "fifo", at); }},
      {"u_06_fifo", [](const fs::path &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"u_07_folder", [](const fs::path &at) { makeDirs(at); }},
      {"u_08_hardlink", [&](const fs::path &at) { fs::create_hard_link(outside / "linked", at); }},
      {"u_09_groupwritable", [](const fs::path &at) { touch(at, std::string(vyx::kFingerFileSize, 'g'), fs::perms(0660)); }},
      {"u_10_otherswritable", [](const fs::path &at) { touch(at, std::string(vyx::kFingerFileSize, 'o'), fs::perms(0602)); }},
  };
  for (const Plant &plant : plants) plant.make(dir / plant.file);
  if (::geteuid() == 0) {
    touch(dir / "u_11_foreign", std::string(vyx::kFingerFileSize, 'f'), fs::perms(0600));
    ASSERT_EQ(::chown((dir / "u_11_foreign").c_str(), 65534, 65534), 0);
  }

  const vyx::UserFolder folder = vyx::UserFolder::open(q(dir.string()));
  ASSERT_TRUE(folder.usable());
  const auto files = folder.fingers();
  EXPECT_EQ(fingerNames(files), (std::vector<std::string>{"long", "real", "short"})) << "largest first";
  EXPECT_EQ(fingerNames(vyx::listFingerFiles(q(dir.string()))), fingerNames(files));
  EXPECT_EQ(vyx::nextFingerId(q(dir.string())), 3) << "what is not a finger takes no id";

  std::vector<unsigned char> buffer;
  ASSERT_EQ(files.size(), 3u);
  ASSERT_TRUE(folder.read(files[1], buffer));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), stored);
  for (const std::size_t other : {0, 2}) {
    EXPECT_FALSE(folder.read(files[other], buffer)) << files[other].fingerName.toStdString();
    EXPECT_EQ(buffer, std::vector<unsigned char>(vyx::kFingerFileSize, 0));
  }

  // Should a listed name be swapped for a planted entry before the read, the
  // read turns it away at once, a FIFO included.
  for (const Plant &plant : plants) {
    vyx::FingerFile swapped = files[1];
    swapped.fileName = plant.file;
    EXPECT_FALSE(folder.read(swapped, buffer)) << plant.file;
  }
  EXPECT_EQ(stateOf(outside / "linked"), (FileState{fs::perms(0640), ::geteuid(), "linked"}));
  if (::geteuid() != 0) ZYL_CANNOT_RUN_HERE("a file of another account needs root to make");
}

TEST_F(FingerStore, RenameTakesNoNameThatExistsInAnyFormAndNeverCopies) {
  const fs::path dir = root_ / "data" / "u";
  const fs::path outside = root_ / "outside";
  touch(outside / "target", "outside");
  const std::string stored(vyx::kFingerFileSize, 's');
  touch(dir / "u_01_left", stored, fs::perms(0600));
  struct Taken {
    const char *what;
    std::function<void(const fs::path &)> make;
  };
  const std::vector<Taken> taken = {
      {"a finger", [](const fs::path &at) { touch(at, "other", fs::perms(0600)); }},
      {"a link to a file outside", [&](const fs::path &at) { fs::create_symlink(outside / "target", at); }},
      {"a dangling link pointing outside", [&](const fs::path &at) { fs::create_symlink(outside / "absent", at); }},
      {"a folder", [](const fs::path &at) { makeDirs(at); }},
      {"a FIFO", [](const fs::path &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Taken &t : taken) {
    const fs::path name = dir / "u_01_right";
    t.make(name);
    const auto kind = fs::symlink_status(name).type();
    const vyx::UserFolder folder = vyx::UserFolder::open(q(dir.string()));
    const auto files = folder.fingers();
    const auto left = std::find_if(files.begin(), files.end(), [](const auto &f) { return f.fingerName == "left"; });
    ASSERT_NE(left, files.end());
    EXPECT_FALSE(folder.rename(*left, "u_01_right")) << t.what;
    EXPECT_EQ(readAll(dir / "u_01_left"), stored) << t.what;
    EXPECT_EQ(fs::symlink_status(name).type(), kind) << t.what;
    EXPECT_EQ(readAll(outside / "target"), "outside") << t.what;
    EXPECT_FALSE(fs::exists(outside / "absent")) << t.what << ": nothing written where the link points";
    fs::remove_all(name);
  }
  // A free name is taken by the file itself (same inode, nothing copied).
  const auto inode = fs::hard_link_count(dir / "u_01_left");
  struct stat before {};
  ASSERT_EQ(::stat((dir / "u_01_left").c_str(), &before), 0);
  const vyx::UserFolder folder = vyx::UserFolder::open(q(dir.string()));
  ASSERT_TRUE(folder.rename(folder.fingers().at(0), "u_01_right"));
  struct stat after {};
  ASSERT_EQ(::stat((dir / "u_01_right").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::hard_link_count(dir / "u_01_right"), inode);
  EXPECT_FALSE(fs::exists(dir / "u_01_left"));
}

TEST_F(FingerStore, FoldersThatAnotherAccountCouldChangeAreNeverUsed) {
  // Each case spoils the user's folder or the data root above it; the
  // folder then holds no fingers, nothing is read from it and a save into
  // it writes nothing anywhere.
  const fs::path outside = root_ / "outside";
  struct Case {
    const char *what;
    std::function<void(const fs::path &dataRoot, const fs::path &dir)> spoil;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a user folder writable by all", [](const fs::path &, const fs::path &d) { fs::permissions(d, fs::perms(0777)); }, false},
      {"a user folder writable by its group", [](const fs::path &, const fs::path &d) { fs::permissions(d, fs::perms(0770)); }, false},
      {"a user folder writable by all, sticky", [](const fs::path &, const fs::path &d) { fs::permissions(d, fs::perms(01777)); }, false},
      {"a data root writable by all", [](const fs::path &r, const fs::path &) { fs::permissions(r, fs::perms(0777)); }, false},
      {"a user folder that is a link to a good one",
       [&](const fs::path &, const fs::path &d) {
         fs::rename(d, outside / "moved");
         fs::create_directory_symlink(outside / "moved", d);
       }, false},
      {"a data root that is a link of another account",
       [&](const fs::path &r, const fs::path &) {
         fs::rename(r, outside / "root");
         fs::create_directory_symlink(outside / "root", r);
         ASSERT_EQ(::lchown(r.c_str(), 65534, 65534), 0);
       }, true},
      {"a data root that is root's link to a folder of another account",
       [&](const fs::path &r, const fs::path &) {
         fs::rename(r, outside / "root");
         fs::create_directory_symlink(outside / "root", r);
         ASSERT_EQ(::chown((outside / "root").c_str(), 65534, 65534), 0);
       }, true},
      {"a user folder of another account",
       [](const fs::path &, const fs::path &d) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); }, true},
      {"a data root of another account",
       [](const fs::path &r, const fs::path &) { ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0); }, true},
      {"a folder above the data root of another account",
       [](const fs::path &r, const fs::path &) { ASSERT_EQ(::chown(r.parent_path().c_str(), 65534, 65534), 0); }, true},
  };
  for (const Case &c : cases) {
    if (c.needsRoot && ::geteuid() != 0) continue;  // said at the end
    const fs::path dataRoot = root_ / "share" / "data";
    const fs::path dir = dataRoot / "u";
    makeDirs(outside);
    touch(dir / "u_01_planted", std::string(vyx::kFingerFileSize, 'p'), fs::perms(0600));
    c.spoil(dataRoot, dir);

    const vyx::UserFolder folder = vyx::UserFolder::open(q(dir.string()));
    EXPECT_EQ(folder.state(), vyx::DirState::kRefused) << c.what;
    EXPECT_TRUE(folder.fingers().empty()) << c.what;
    EXPECT_EQ(vyx::nextFingerId(q(dir.string())), 1) << c.what;
    const std::string bytes(16, 'n');
    EXPECT_EQ(vyx::saveFeatureData(bytes.data(), 16, q(dir.string()), q((dir / "u_02_new").string())), vyx::kSaveRefused)
        << c.what;
    std::error_code ignored;
    for (const auto &entry : fs::recursive_directory_iterator(root_, ignored))
      EXPECT_NE(entry.path().filename(), "u_02_new") << c.what << ": " << entry.path();
    EXPECT_EQ(vyx::removeInterruptedSaves(q(dataRoot.string())), 0) << c.what;

    fs::remove_all(root_ / "share");
    fs::remove_all(outside);
  }
  // Sticky, shared folders above the data root (such as /tmp) are fine.
  const fs::path shared = root_ / "shared";
  makeDirs(shared);
  fs::permissions(shared, fs::perms(01777));
  const std::string bytes(16, 'n');
  EXPECT_EQ(vyx::saveFeatureData(bytes.data(), 16, q((shared / "data" / "u").string()),
                                 q((shared / "data" / "u" / "u_01_x").string())),
            vyx::kSaveOk);
  if (::geteuid() != 0) ZYL_CANNOT_RUN_HERE("the folders of another account need root to make");
}

TEST_F(FingerStore, InterruptedSavesAreRemovedAndNothingElse) {
  const fs::path dataRoot = root_ / "data";
  const fs::path outside = root_ / "outside";
  touch(outside / ".saving-target", "outside");
  touch(dataRoot / "alice" / "alice_01_left", std::string(vyx::kFingerFileSize, 'a'), fs::perms(0600));
  touch(dataRoot / "alice" / ".saving-Ab12Cd", std::string(vyx::kFingerFileSize, 'a'), fs::perms(0600));
  touch(dataRoot / "alice" / ".saving-Zz99Yy", "partial", fs::perms(0600));
  touch(dataRoot / ".bob" / ".saving-Qq11Ww", "x", fs::perms(0600));
  fs::create_symlink(outside / ".saving-target", dataRoot / ".bob" / ".saving-link");
  makeDirs(dataRoot / ".bob" / ".saving-folder");
  touch(dataRoot / ".saving-atTheRoot", "root");
  touch(dataRoot / "open" / ".saving-InAnOpenFolder", "open");
  // A user whose id begins like a temporary file keeps its fingers.
  touch(dataRoot / ".saving-x" / ".saving-x_01_thumb", "finger", fs::perms(0600));
  fs::permissions(dataRoot / "open", fs::perms(0777));

  EXPECT_EQ(vyx::removeInterruptedSaves(q(dataRoot.string())), 3);
  EXPECT_FALSE(fs::exists(dataRoot / "alice" / ".saving-Ab12Cd"));
  EXPECT_FALSE(fs::exists(dataRoot / "alice" / ".saving-Zz99Yy"));
  EXPECT_FALSE(fs::exists(dataRoot / ".bob" / ".saving-Qq11Ww"));
  EXPECT_EQ(readAll(dataRoot / "alice" / "alice_01_left"), std::string(vyx::kFingerFileSize, 'a'));
  // Only regular files in the user folders that the store uses.
  for (const char *kept : {".bob/.saving-link", ".bob/.saving-folder", ".saving-atTheRoot",
                           "open/.saving-InAnOpenFolder", ".saving-x/.saving-x_01_thumb"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dataRoot / kept))) << kept;
  EXPECT_EQ(readAll(outside / ".saving-target"), "outside");
  EXPECT_EQ(vyx::removeInterruptedSaves(q((root_ / "missing").string())), 0);
}

// Runs `body` in a child process with a mount namespace of its own (so
// nothing else sees its mounts); its exit code (97 when `body` threw), or
// -1 when the namespace could not be made or `body` returned 99 (its own
// mounts failed).
int inMountNamespace(const std::function<int()> &body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(99);
    // An exception must not reach the test framework's copy in the child.
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(97);
    }
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

TEST_F(FingerStore, MountsStayAndAMountedDataRootIsEmptiedInPlace) {
  // The service's sandbox mounts the data root on itself so that it can
  // write there: it cannot be removed, and emptying it is the whole of a
  // reset. A folder mounted inside a user's folder from elsewhere is not
  // the store's: it stays with all it holds, and the removal says it did
  // not take everything. A bind mount keeps its device number, so only
  // the mount id tells.
  if (const std::string &why = zyl::test::mountNamespaceUnavailableReason(); !why.empty()) ZYL_CANNOT_RUN_HERE(why);
  const fs::path dataRoot = root_ / "share" / "data";
  const fs::path outside = root_ / "outside";
  touch(dataRoot / "alice" / "alice_01_left", "a", fs::perms(0600));
  touch(dataRoot / "bob" / "bob_01_left", "b", fs::perms(0600));
  makeDirs(dataRoot / "bob" / "mnt");
  touch(outside / "keep", "outside");
  makeDirs(outside / "deeper");
  const std::string root = dataRoot.string(), mnt = (dataRoot / "bob" / "mnt").string(), out = outside.string();
  const int result = inMountNamespace([&] {
    if (::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(out.c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return 99;
    int failures = 0;
    // bob's folder: his finger goes, the mount and what it holds stay.
    if (vyx::removePath(q((dataRoot / "bob").string()))) failures |= 1;
    if (fs::exists(dataRoot / "bob" / "bob_01_left") || readAll(dataRoot / "bob" / "mnt" / "keep") != "outside")
      failures |= 2;
    // The reset's removal: the same, and alice's folder goes.
    if (clearAsAfterAReset(q(root))) failures |= 4;
    if (fs::exists(dataRoot / "alice") || !fs::is_directory(dataRoot / "bob" / "mnt" / "deeper")) failures |= 8;
    if (::umount(mnt.c_str()) != 0) return 98;
    // Nothing mounted inside any more: emptied, and the data root stays.
    if (!clearAsAfterAReset(q(root))) failures |= 16;
    if (::rmdir(root.c_str()) == 0 || errno != EBUSY) failures |= 32;
    return failures;
  });
  ASSERT_NE(result, -1) << "the child's mount namespace, or a mount in it, could not be made";
  EXPECT_EQ(result, 0) << "bits of the failed steps";
  EXPECT_TRUE(fs::is_directory(dataRoot));
  EXPECT_TRUE(fs::is_empty(dataRoot));
  EXPECT_EQ(readAll(outside / "keep"), "outside");
  EXPECT_TRUE(fs::is_directory(outside / "deeper"));
}

TEST_F(FingerStore, AnUnfinishedSaveThatCannotBeRemovedLeavesTheCleanUpIncomplete) {
  // alice's folder lies on a read-only mount: her leftover stays, bob's
  // goes, and the clean-up does not claim to have finished.
  if (const std::string &why = zyl::test::mountNamespaceUnavailableReason(); !why.empty()) ZYL_CANNOT_RUN_HERE(why);
  const fs::path dataRoot = root_ / "data";
  touch(dataRoot / "alice" / ".saving-Ab12Cd", "partial", fs::perms(0600));
  touch(dataRoot / "bob" / ".saving-Qq11Ww", "partial", fs::perms(0600));
  const std::string alice = (dataRoot / "alice").string();
  const int result = inMountNamespace([&] {
    if (::mount(alice.c_str(), alice.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, alice.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return 99;
    bool complete = true;
    const int removed = vyx::removeInterruptedSaves(q(dataRoot.string()), &complete);
    return (removed == 1 ? 0 : 1) | (complete ? 2 : 0);
  });
  ASSERT_NE(result, -1) << "the child's mount namespace, or a mount in it, could not be made";
  EXPECT_EQ(result, 0) << "bits: 1 not exactly bob's save removed, 2 reported complete";
  EXPECT_TRUE(fs::exists(dataRoot / "alice" / ".saving-Ab12Cd"));
  EXPECT_FALSE(fs::exists(dataRoot / "bob" / ".saving-Qq11Ww"));
}

TEST_F(FingerStore, ALinkOnlyRootCouldHaveMadeLeadsToTheStore) {
  // An administrator moved the data root and left a link in its place.
  // Each target form leads to the same folder; a reset through the link
  // empties that folder and leaves the link.
  const fs::path share = root_ / "share";
  const fs::path dataRoot = share / "data";
  const fs::path moved = root_ / "disk" / "data";
  struct Case {
    const char *what;
    std::function<void()> link;
    bool linkIsTheDataRoot;  // else a link above it leads to the folder holding it
  };
  const std::vector<Case> cases = {
      {"an absolute target", [&] { fs::create_directory_symlink(moved, dataRoot); }, true},
      {"a relative target", [&] { fs::create_directory_symlink("../disk/data", dataRoot); }, true},
      {"a link to a link", [&] {
         fs::create_directory_symlink(moved, root_ / "via");
         fs::create_directory_symlink(root_ / "via", dataRoot);
       }, true},
      {"a link above the data root", [&] {
         fs::remove(share);
         fs::create_directory_symlink(root_ / "disk", share);
       }, false},
  };
  const std::string bytes(vyx::kFingerFileSize, 'f');
  for (const Case &c : cases) {
    makeDirs(share);
    touch(moved / "u" / "u_01_left", bytes, fs::perms(0600));
    c.link();
    const QString dir = q((dataRoot / "u").string());
    EXPECT_EQ(fingerNames(vyx::listFingerFiles(dir)), std::vector<std::string>{"left"}) << c.what;
    EXPECT_EQ(vyx::saveFeatureData(bytes.data(), vyx::kFingerFileSize, dir, dir + "/u_02_right"), vyx::kSaveOk)
        << c.what;
    EXPECT_EQ(readAll(moved / "u" / "u_02_right"), bytes) << c.what;
    std::vector<QByteArray> users;
    EXPECT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users)) << c.what;
    EXPECT_EQ(users, std::vector<QByteArray>{"u"}) << c.what;

    EXPECT_TRUE(clearAsAfterAReset(q(dataRoot.string()))) << c.what;
    if (c.linkIsTheDataRoot) {
      EXPECT_TRUE(fs::is_directory(moved)) << c.what << ": the target stays for the link";
      EXPECT_TRUE(fs::is_empty(moved)) << c.what;
      EXPECT_TRUE(fs::is_symlink(dataRoot)) << c.what << ": the link stays";
    } else {
      EXPECT_FALSE(fs::exists(moved)) << c.what << ": the data root itself is a folder, and goes";
      EXPECT_TRUE(fs::is_symlink(share)) << c.what << ": the link stays";
    }
    std::error_code ignored;
    fs::remove_all(share, ignored);
    fs::remove_all(root_ / "disk", ignored);
    fs::remove(root_ / "via", ignored);
  }

  // A link that leads in a circle is refused, and so is one whose target
  // is no folder of its own.
  makeDirs(share);
  fs::create_directory_symlink(dataRoot, dataRoot);
  EXPECT_EQ(vyx::UserFolder::open(q((dataRoot / "u").string())).state(), vyx::DirState::kRefused);
  fs::remove(dataRoot);
  fs::create_directory_symlink("..", dataRoot);
  EXPECT_EQ(vyx::UserFolder::open(q((dataRoot / "u").string())).state(), vyx::DirState::kRefused);
  fs::remove(dataRoot);

  // Another account's link: nothing is read, removed or named through it.
  if (::geteuid() != 0) ZYL_CANNOT_RUN_HERE("a link of another account needs root to make");
  touch(moved / "u" / "u_01_left", bytes, fs::perms(0600));
  fs::create_directory_symlink(moved, dataRoot);
  ASSERT_EQ(::lchown(dataRoot.c_str(), 65534, 65534), 0);
  EXPECT_EQ(vyx::UserFolder::open(q((dataRoot / "u").string())).state(), vyx::DirState::kRefused);
  std::vector<QByteArray> users;
  EXPECT_FALSE(vyx::usersNamedIn(q(dataRoot.string()), users));
  EXPECT_TRUE(users.empty());
  // Even with u's database cleared, nothing is removed through the link.
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"u"}));
  EXPECT_FALSE(vyx::removePath(q((dataRoot / "u").string())));
  EXPECT_TRUE(fs::is_symlink(dataRoot));
  EXPECT_EQ(readAll(moved / "u" / "u_01_left"), bytes);
}

TEST_F(FingerStore, ALinkIsRefusedWhenItLeadsToItsOwnFolderOrAboveOrOthersCouldHaveNamedIt) {
  // The data root "share/data" with a user "u" and a finger, under root_;
  // beside it "share/firmware/keep", which no reset may take. Each case
  // puts a link on the path that root made but that must not be followed:
  // nothing is listed, named or removed through it, and it stays.
  const fs::path share = root_ / "share";
  const fs::path dataRoot = share / "data";
  const fs::path moved = root_ / "disk" / "data";
  const std::string bytes(vyx::kFingerFileSize, 'f');
  struct Case {
    const char *what;
    std::function<void()> make;
    fs::path link;  // the link that must stay
  };
  const std::vector<Case> cases = {
      {"to its own folder, relative", [&] { fs::create_directory_symlink("../share", dataRoot); }, dataRoot},
      {"to its own folder, absolute", [&] { fs::create_directory_symlink(share, dataRoot); }, dataRoot},
      {"to its own folder through another link", [&] {
         fs::create_directory_symlink(share, root_ / "via");
         fs::create_directory_symlink(root_ / "via", dataRoot);
       }, dataRoot},
      {"to the folder above its own", [&] { fs::create_directory_symlink(root_, dataRoot); }, dataRoot},
      {"to /", [&] { fs::create_directory_symlink("/", dataRoot); }, dataRoot},
      {"above the data root, to the folder holding it", [&] {
         fs::remove_all(share);
         fs::create_directory_symlink(".", share);
       }, share},
      {"above the data root, to a sticky folder, with a data root open to all", [&] {
         fs::remove_all(share);
         makeDirs(root_ / "tmp" / "data" / "u");
         fs::permissions(root_ / "tmp", fs::perms(01777));
         fs::permissions(root_ / "tmp" / "data", fs::perms(0777));
         fs::create_directory_symlink(root_ / "tmp", share);
       }, share},
      {"in a sticky folder open to all", [&] {
         fs::create_directory_symlink(moved, dataRoot);
         fs::permissions(share, fs::perms(01777));
       }, dataRoot},
      {"with a second name", [&] {
         fs::create_directory_symlink(moved, root_ / "other");
         ASSERT_EQ(::linkat(AT_FDCWD, (root_ / "other").c_str(), AT_FDCWD, dataRoot.c_str(), 0), 0);
       }, dataRoot},
  };
  for (const Case &c : cases) {
    makeDirs(share);
    touch(moved / "u" / "u_01_left", bytes, fs::perms(0600));
    c.make();
    touch(share / "firmware" / "keep", "firmware");
    const QString dir = q((dataRoot / "u").string());
    EXPECT_EQ(vyx::UserFolder::open(dir).state(), vyx::DirState::kRefused) << c.what;
    EXPECT_EQ(vyx::saveFeatureData(bytes.data(), vyx::kFingerFileSize, dir, dir + "/u_02_right"), vyx::kSaveRefused)
        << c.what;
    std::vector<QByteArray> users;
    EXPECT_FALSE(vyx::usersNamedIn(q(dataRoot.string()), users)) << c.what;
    EXPECT_TRUE(users.empty()) << c.what;
    EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"firmware", "u"})) << c.what;
    EXPECT_TRUE(fs::is_symlink(c.link)) << c.what << ": the link stays";
    EXPECT_EQ(readAll(moved / "u" / "u_01_left"), bytes) << c.what;
    EXPECT_EQ(readAll(share / "firmware" / "keep"), "firmware") << c.what;
    std::error_code ignored;
    fs::permissions(share, fs::perms(0755), ignored);
    for (const char *top : {"share", "firmware", "disk", "via", "other", "tmp"}) fs::remove_all(root_ / top, ignored);
  }
}

TEST_F(FingerStore, AResetNamesEveryEntryInTheDataRootWhateverItsKindOwnerOrMode) {
  const fs::path dataRoot = root_ / "data";
  makeDirs(dataRoot / "alice");
  makeDirs(dataRoot / "bob.smith");
  makeDirs(dataRoot / "open");
  makeDirs(root_ / "elsewhere");
  fs::permissions(dataRoot / "open", fs::perms(0777));
  touch(dataRoot / "a-file");
  fs::create_directory_symlink(root_ / "elsewhere", dataRoot / "a-link");
  ASSERT_EQ(::mkfifo((dataRoot / "a-fifo").c_str(), 0600), 0);
  if (::geteuid() == 0) {
    makeDirs(dataRoot / "nobodys");
    ASSERT_EQ(::chown((dataRoot / "nobodys").c_str(), 65534, 65534), 0);
  }
  fs::permissions(dataRoot, fs::perms(0777));
  std::vector<QByteArray> users;
  EXPECT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users));
  std::vector<QByteArray> expected = {"a-fifo", "a-file", "a-link", "alice", "bob.smith", "open"};
  if (::geteuid() == 0) expected.push_back("nobodys");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(users, expected) << "every entry, sorted";
  // The reset removes all of it, the data root too.
  EXPECT_TRUE(vyx::clearDataRoot(q(dataRoot.string()), users));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot)));
  EXPECT_TRUE(fs::is_directory(root_ / "elsewhere"));
  // A missing data root names nobody and is no failure.
  EXPECT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users));
  EXPECT_TRUE(users.empty());
  EXPECT_TRUE(vyx::clearDataRoot(q(dataRoot.string()), users));
  if (::geteuid() != 0) ZYL_CANNOT_RUN_HERE("a folder of another account in the data root needs root to make");
}

TEST_F(FingerStore, AUserWhoseDatabaseIsNotClearedStaysNamedUntilItIs) {
  // Only the entries of users whose databases were cleared go; every other
  // entry stays to name its user for the next reset, as a folder holding
  // only the mark (a folder is emptied in place, an entry of another kind
  // replaced), and the removal is not complete.
  const fs::path dataRoot = root_ / "data";
  const std::string bytes(vyx::kFingerFileSize, 'f');
  for (const char *user : {"alice", "bob", "carol"}) {
    touch(dataRoot / user / (std::string(user) + "_01_left"), bytes, fs::perms(0600));
    touch(dataRoot / user / "deep" / "more", "x", fs::perms(0600));
  }
  makeDirs(root_ / "elsewhere");
  touch(root_ / "elsewhere" / "keep", "outside");
  fs::create_directory_symlink(root_ / "elsewhere", dataRoot / "dave");
  touch(dataRoot / "eve", "a file named as a user");
  std::vector<QByteArray> users;
  ASSERT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users));
  ASSERT_EQ(users, (std::vector<QByteArray>{"alice", "bob", "carol", "dave", "eve"}));

  // bob's, dave's and eve's databases could not be cleared.
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"alice", "carol"}));
  EXPECT_EQ(names(dataRoot), (std::vector<std::string>{"bob", "dave", "eve"}));
  for (const char *user : {"bob", "dave", "eve"}) {
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dataRoot / user))) << user;
    EXPECT_EQ(names(dataRoot / user), std::vector<std::string>{vyx::kNotClearedMark}) << user;
    EXPECT_EQ(stateOf(dataRoot / user / vyx::kNotClearedMark).mode, fs::perms(0600)) << user;
  }
  EXPECT_EQ(readAll(root_ / "elsewhere" / "keep"), "outside") << "never followed";

  // The calls that remove a folder once it is empty keep a record: a save
  // that fails, the delete of the last finger, the delete of all fingers.
  const QString bob = q((dataRoot / "bob").string());
  const vyx::UserFolder folder = vyx::UserFolder::open(bob);
  ASSERT_TRUE(folder.usable());
  EXPECT_FALSE(folder.removeIfEmpty());
  EXPECT_EQ(vyx::saveFeatureData(bytes.data(), vyx::kFingerFileSize, bob, bob + "/bob_01_left"), vyx::kSaveOk);
  EXPECT_EQ(fingerNames(vyx::listFingerFiles(bob)), std::vector<std::string>{"left"}) << "the mark is no finger";
  EXPECT_TRUE(vyx::removeUserFolder(bob));
  EXPECT_EQ(names(dataRoot / "bob"), std::vector<std::string>{vyx::kNotClearedMark});
  EXPECT_TRUE(vyx::removeUserFolder(q((dataRoot / "carol").string()))) << "gone already";

  // The next reset names them again; once their databases are cleared,
  // everything goes.
  ASSERT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users));
  EXPECT_EQ(users, (std::vector<QByteArray>{"bob", "dave", "eve"}));
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"bob"})) << "dave and eve still named";
  EXPECT_EQ(names(dataRoot), (std::vector<std::string>{"dave", "eve"}));
  EXPECT_TRUE(vyx::clearDataRoot(q(dataRoot.string()), {"dave", "eve"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot)));
  EXPECT_EQ(readAll(root_ / "elsewhere" / "keep"), "outside");

  // Without a mark a user folder goes whole, as before.
  touch(dataRoot / "frank" / "frank_01_left", bytes, fs::perms(0600));
  EXPECT_TRUE(vyx::removeUserFolder(q((dataRoot / "frank").string())));
  EXPECT_FALSE(fs::exists(dataRoot / "frank"));
}

TEST_F(FingerStore, AResetMarksEveryUserBeforeItStartsAndRecordsOneWhoseEntryWentMeanwhile) {
  // Before any database is touched every entry becomes a marked folder of
  // the service with its fingers still in it; a delete of all fingers then
  // keeps it. A user named and not cleared whose entry has gone by the end
  // gets a fresh record; one cleared does not.
  const fs::path dataRoot = root_ / "data";
  const std::string bytes(vyx::kFingerFileSize, 'f');
  touch(dataRoot / "alice" / "alice_01_left", bytes, fs::perms(0600));
  fs::permissions(dataRoot / "alice", fs::perms(0755));
  touch(dataRoot / "eve", "a file named as a user");
  ASSERT_TRUE(vyx::recordUsersBeforeReset(q(dataRoot.string())));
  EXPECT_EQ(names(dataRoot / "alice"), (std::vector<std::string>{vyx::kNotClearedMark, "alice_01_left"}));
  EXPECT_EQ(stateOf(dataRoot / "alice").mode, fs::perms(0700));
  EXPECT_EQ(names(dataRoot / "eve"), std::vector<std::string>{vyx::kNotClearedMark});
  EXPECT_TRUE(vyx::removeUserFolder(q((dataRoot / "alice").string())));
  EXPECT_EQ(names(dataRoot / "alice"), std::vector<std::string>{vyx::kNotClearedMark});

  // Alice's entry went, bob's is there (he sorts after her), eve is
  // cleared: each user is counted once.
  fs::remove_all(dataRoot / "alice");
  touch(dataRoot / "bob" / "bob_01_left", bytes, fs::perms(0600));
  vyx::ResetTally tally;
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"eve"}, {"alice", "bob", "eve"}, &tally));
  EXPECT_EQ(names(dataRoot), (std::vector<std::string>{"alice", "bob"}));
  expectRecords(dataRoot, {"alice", "bob"});
  EXPECT_EQ(countsOf(tally), (std::array<long, 3>{1, 2, 0}));
}

TEST_F(FingerStore, AResetLeavesAUserWithoutARecordOnDiskAsHeIs) {
  // Alice's folder and eve's file become records before the reset; carol's
  // folder comes after, and the reset names her, so no record of her was
  // on disk when it began: her database is not touched, and her entry stays
  // as it is. Dave's folder comes after the reset named its users; frank
  // was named and his entry went: both get records.
  const fs::path dataRoot = root_ / "data";
  const std::string bytes(vyx::kFingerFileSize, 'f');
  touch(dataRoot / "alice" / "alice_01_left", bytes, fs::perms(0600));
  touch(dataRoot / "eve", "a file named as a user");
  std::vector<QByteArray> recorded;
  ASSERT_TRUE(vyx::recordUsersBeforeReset(q(dataRoot.string()), &recorded));
  EXPECT_EQ(recorded, (std::vector<QByteArray>{"alice", "eve"}));
  touch(dataRoot / "carol" / "carol_01_left", bytes, fs::perms(0600));
  fs::permissions(dataRoot / "carol", fs::perms(0755));
  touch(dataRoot / "dave" / "dave_01_left", bytes, fs::perms(0600));

  vyx::ResetTally tally;
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {}, {"alice", "carol", "eve", "frank"}, &tally, &recorded));
  EXPECT_EQ(names(dataRoot), (std::vector<std::string>{"alice", "carol", "dave", "eve", "frank"}));
  EXPECT_EQ(names(dataRoot / "carol"), std::vector<std::string>{"carol_01_left"});
  EXPECT_EQ(stateOf(dataRoot / "carol").mode, fs::perms(0755));
  EXPECT_EQ(readAll(dataRoot / "carol" / "carol_01_left"), bytes);
  expectRecords(dataRoot, {"alice", "dave", "eve", "frank"});
  EXPECT_EQ(countsOf(tally), (std::array<long, 3>{0, 4, 1}));
}

TEST_F(FingerStore, AFolderWithAnotherFileSystemMountedOnItNamesItsUserWithoutARecord) {
  // No mark can be made in bob's folder, the root of a file system mounted
  // there, but no delete or crash removes it: it names him as it is,
  // whoever owns it and whatever its mode, so a reset may clear his
  // database. Nothing of the mount is changed. Alice gets a record.
  if (const std::string &why = zyl::test::mountNamespaceUnavailableReason(); !why.empty()) ZYL_CANNOT_RUN_HERE(why);
  struct Case {
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {{0, 0755}, {0, 01777}, {65534, 0700}, {65534, 0755}};
  const fs::path dataRoot = root_ / "data";
  const fs::path outside = root_ / "outside";
  touch(dataRoot / "bob" / "bob_01_left", "b", fs::perms(0600));
  touch(outside / "keep", "outside");
  const std::string bob = (dataRoot / "bob").string(), out = outside.string();
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "owner " << c.owner << ", mode 0" << std::oct << c.mode);
    touch(dataRoot / "alice" / "alice_01_left", "a", fs::perms(0600));
    ASSERT_EQ(::chown(out.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
    const int result = inMountNamespace([&] {
      if (::mount(out.c_str(), bob.c_str(), nullptr, MS_BIND, nullptr) != 0) return 99;
      std::vector<QByteArray> recorded, mounted;
      int failures = 0;
      if (vyx::recordUsersBeforeReset(q(dataRoot.string()), &recorded, &mounted)) failures |= 1;
      if (recorded != std::vector<QByteArray>{"alice", "bob"} || mounted != std::vector<QByteArray>{"bob"})
        failures |= 2;
      if (names(dataRoot / "alice") != std::vector<std::string>{vyx::kNotClearedMark, "alice_01_left"}) failures |= 4;
      if (names(dataRoot / "bob") != std::vector<std::string>{"keep"}) failures |= 8;
      // Both databases cleared: alice's folder goes, bob's mount stays with
      // all it holds, and the reset is not complete.
      if (vyx::clearDataRoot(q(dataRoot.string()), recorded, recorded, nullptr, &recorded, &mounted)) failures |= 16;
      if (names(dataRoot) != std::vector<std::string>{"bob"} ||
          names(dataRoot / "bob") != std::vector<std::string>{"keep"})
        failures |= 32;
      return failures;
    });
    ASSERT_NE(result, -1) << "the child's mount namespace, or a mount in it, could not be made";
    EXPECT_EQ(result, 0) << "bits: 1 said complete, 2 not alice and bob recorded (bob by his mount), 4 alice not "
                            "marked, 8 bob's mount written, 16 the removal said complete, 32 not alice alone removed";
    EXPECT_EQ(names(outside), std::vector<std::string>{"keep"});
    EXPECT_EQ(names(dataRoot / "bob"), std::vector<std::string>{"bob_01_left"}) << "what the mount covered stays";
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

TEST_F(FingerStore, AUserIdShapedLikeARecordInTheMakingIsAUserWhereTheLibraryKeepsADatabase) {
  // A user id may have the shape of a record folder in the making. Where
  // the library keeps a database under it, the entry is a user's: named,
  // recorded, kept while his database is not cleared and removed once it
  // is. Beside it, a folder of that shape without a database is a
  // leftover. The library's folder is an overlay in a mount namespace of a
  // child, so that its database can be made there.
  if (const std::string &why = zyl::test::mountNamespaceUnavailableReason(); !why.empty()) ZYL_CANNOT_RUN_HERE(why);
  const fs::path dataRoot = root_ / "data";
  const fs::path layers = root_ / "layers";
  const std::string user = ".reset-record-Ab3dE5fG7hJ9", leftover = ".reset-record-Zy1xW2vU3tS4";
  const std::string bytes(vyx::kFingerFileSize, 'f');
  touch(dataRoot / "alice" / "alice_01_left", bytes, fs::perms(0600));
  touch(dataRoot / user / (user + "_01_left"), bytes, fs::perms(0600));
  fs::permissions(dataRoot / user, fs::perms(0700));
  touch(dataRoot / leftover / vyx::kNotClearedMark, "", fs::perms(0600));
  fs::permissions(dataRoot / leftover, fs::perms(0700));
  makeDirs(layers);
  const std::string database =
      std::string(vyx::kLibraryDatabaseFolder) + "/" + vyx::kLibraryDatabasePrefix + user;
  const int result = inMountNamespace([&] {
    const std::string upper = (layers / "upper").string(), work = (layers / "work").string();
    const std::string options = "lowerdir=" + std::string(vyx::kLibraryDatabaseFolder) + ",upperdir=" + upper +
                                ",workdir=" + work;
    if (::mount("zyl-layers", layers.c_str(), "tmpfs", 0, "mode=0755") != 0 || ::mkdir(upper.c_str(), 0755) != 0 ||
        ::mkdir(work.c_str(), 0755) != 0 ||
        ::mount("zyl-library", vyx::kLibraryDatabaseFolder, "overlay", 0, options.c_str()) != 0)
      return 99;
    std::ofstream(database) << "a database";
    if (!fs::exists(database)) return 99;
    const QString root = q(dataRoot.string());
    int failures = 0;
    std::vector<QByteArray> users;
    if (!vyx::usersNamedIn(root, users)) failures |= 1;
    if (users != std::vector<QByteArray>{QByteArray::fromStdString(user), "alice"}) failures |= 2;
    std::vector<QByteArray> recorded;
    if (!vyx::recordUsersBeforeReset(root, &recorded) || recorded != users) failures |= 4;
    // His database not cleared: his folder stays as his record.
    vyx::ResetTally tally;
    if (vyx::clearDataRoot(root, {"alice"}, users, &tally, &recorded)) failures |= 8;
    if (!fs::is_directory(dataRoot) || names(dataRoot) != std::vector<std::string>{user} ||
        names(dataRoot / user) != std::vector<std::string>{vyx::kNotClearedMark})
      failures |= 16;
    if (countsOf(tally) != std::array<long, 3>{1, 1, 0}) failures |= 32;
    // Cleared at the next reset: gone.
    if (!vyx::usersNamedIn(root, users) || users != std::vector<QByteArray>{QByteArray::fromStdString(user)})
      return failures | 64;
    if (!vyx::recordUsersBeforeReset(root, &recorded) || recorded != users) failures |= 64;
    if (!vyx::clearDataRoot(root, users, users, &tally, &recorded) || fs::exists(fs::symlink_status(dataRoot)))
      failures |= 128;
    if (countsOf(tally) != std::array<long, 3>{1, 0, 0}) failures |= 128;
    return failures;
  });
  ASSERT_NE(result, -1) << "the child's mount namespace, or a mount in it, could not be made";
  EXPECT_EQ(result, 0) << "bits: 1 not all told, 2 not both named, 4 not both recorded, 8 first said complete, 16 "
                          "his record not kept (or the leftover not removed), 32 first counts, 64 second not him "
                          "alone, 128 second not complete or its counts";
}

TEST_F(FingerStore, AResetThatCannotLookAtTheEntriesAgainCountsARecordedUserAsKept) {
  // The data root is refused at the end of a reset: nothing in it is
  // looked at again. Of the users named and not cleared, bob's record was
  // on disk before his database's turn; carol had none, and dave was named
  // by a folder with another file system mounted on it, which is no record.
  const fs::path share = root_ / "share";
  const fs::path dataRoot = share / "data";
  touch(dataRoot / "bob" / "bob_01_left", "b", fs::perms(0600));
  touch(dataRoot / "carol" / "carol_01_left", "c", fs::perms(0600));
  makeDirs(dataRoot / "dave");
  fs::permissions(share, fs::perms(0777));
  const std::vector<QByteArray> named = {"alice", "bob", "carol", "dave"};
  const std::vector<QByteArray> recorded = {"alice", "bob", "dave"}, mounted = {"dave"};
  vyx::ResetTally tally;
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"alice"}, named, &tally, &recorded, &mounted));
  EXPECT_FALSE(tally.allTold);
  EXPECT_EQ(countsOf(tally), (std::array<long, 3>{1, 1, 2}));
  EXPECT_EQ(names(dataRoot), (std::vector<std::string>{"bob", "carol", "dave"})) << "nothing is done through it";
  // Without the list of recorded users none is known to have a record.
  tally = {};
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"alice"}, named, &tally));
  EXPECT_EQ(countsOf(tally), (std::array<long, 3>{1, 0, 3}));
}

// Sets a resource limit's soft value for one scope and puts it back.
class ScopedLimit {
 public:
  ScopedLimit(int resource, rlim_t soft) : resource_(resource) {
    ::getrlimit(resource_, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = soft;
    ok_ = ::setrlimit(resource_, &limit) == 0;
  }
  ~ScopedLimit() { ::setrlimit(resource_, &saved_); }
  bool ok() const { return ok_; }

 private:
  int resource_;
  struct rlimit saved_ {};
  bool ok_ = false;
};

// The lowest descriptor number that is free: a limit of one more leaves
// exactly one descriptor to open (a limit bounds the numbers, not the count).
int lowestFreeDescriptor() {
  const int fd = ::fcntl(0, F_DUPFD, 0);
  ::close(fd);
  return fd;
}

// The highest descriptor number in use: a limit this far above it leaves
// at least that many to open.
int highestOpenDescriptor() {
  int highest = 0;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  return highest;
}

TEST_F(FingerStore, WalksOverManyUsersHoldFewDescriptorsAndAShortageIsAnError) {
  const fs::path dataRoot = root_ / "data";
  constexpr int kUsers = 300;
  for (int i = 0; i < kUsers; ++i) {
    const fs::path user = dataRoot / ("user" + std::to_string(i));
    touch(user / ".saving-Ab12Cd", "a whole template", fs::perms(0600));
    touch(user / "deep" / "deeper" / "f", "x", fs::perms(0600));
  }
  {
    // A dozen above what is open: far fewer than the users.
    ScopedLimit limit(RLIMIT_NOFILE, static_cast<rlim_t>(highestOpenDescriptor() + 12));
    ASSERT_TRUE(limit.ok());
    bool complete = false;
    EXPECT_EQ(vyx::removeInterruptedSaves(q(dataRoot.string()), &complete), kUsers);
    EXPECT_TRUE(complete);
    std::vector<QByteArray> users;
    EXPECT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users));
    EXPECT_EQ(users.size(), static_cast<std::size_t>(kUsers));
    EXPECT_TRUE(clearAsAfterAReset(q(dataRoot.string())));
  }
  EXPECT_FALSE(fs::exists(dataRoot));

  // With no descriptor to spare the walks fail and say so; nothing is taken
  // for a refused folder, and nothing is claimed done.
  touch(dataRoot / "u" / ".saving-Ab12Cd", "a whole template", fs::perms(0600));
  {
    ScopedLimit limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowestFreeDescriptor() + 1));
    ASSERT_TRUE(limit.ok());
    bool complete = true;
    EXPECT_EQ(vyx::removeInterruptedSaves(q(dataRoot.string()), &complete), 0);
    EXPECT_FALSE(complete);
    EXPECT_EQ(vyx::UserFolder::open(q((dataRoot / "u").string())).state(), vyx::DirState::kError);
    std::vector<QByteArray> users;
    EXPECT_FALSE(vyx::usersNamedIn(q(dataRoot.string()), users));
    // Even with u's database cleared, the removal cannot finish.
    EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"u"}));
  }
  EXPECT_TRUE(fs::exists(dataRoot / "u" / ".saving-Ab12Cd"));
}

TEST_F(FingerStore, ARecordFolderInTheMakingIsNoUserAndGoes) {
  // A record folder that a reset was making when it crashed, beside alice:
  // no user. Names that only look like one may be users.
  const fs::path dataRoot = root_ / "data";
  touch(dataRoot / "alice" / "alice_01_left", std::string(vyx::kFingerFileSize, 'f'), fs::perms(0600));
  QByteArray leftover;
  ASSERT_EQ(vyx::makeUnique(".reset-record-", leftover,
                            [&](const QByteArray &name) { return ::mkdir((dataRoot / name.toStdString()).c_str(), 0700); }),
            0);
  ASSERT_TRUE(vyx::isUniqueName(leftover, ".reset-record-")) << leftover.constData();
  touch(dataRoot / leftover.toStdString() / vyx::kNotClearedMark, "", fs::perms(0600));
  const std::vector<QByteArray> lookalikes = {".reset-record-", ".reset-record-Ab3dE5fG7hJ", ".reset-record-Ab3dE5fG7hJ9k",
                                              ".reset-record-Ab3dE5fG7h-9", ".reset-recordAb3dE5fG7hJ9k"};
  for (const QByteArray &name : lookalikes) touch(dataRoot / name.toStdString(), "a file named as a user");
  std::vector<QByteArray> users;
  ASSERT_TRUE(vyx::usersNamedIn(q(dataRoot.string()), users));
  std::vector<QByteArray> expected = lookalikes;
  expected.push_back("alice");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(users, expected);
  vyx::ResetTally tally;
  EXPECT_TRUE(vyx::clearDataRoot(q(dataRoot.string()), users, users, &tally));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot))) << "the record folder in the making goes too";
  EXPECT_EQ(countsOf(tally), (std::array<long, 3>{6, 0, 0}));
}

TEST_F(FingerStore, AResetSaysWhenItCannotSeeEveryUser) {
  // A data root refused (in a folder open to all) or that cannot be opened
  // (no descriptor to spare): the users in it cannot all be told, and the
  // counts are of those seen.
  const fs::path share = root_ / "share";
  const fs::path dataRoot = share / "data";
  const std::string bytes(vyx::kFingerFileSize, 'f');
  touch(dataRoot / "bob" / "bob_01_left", bytes, fs::perms(0600));
  fs::permissions(share, fs::perms(0777));
  std::vector<QByteArray> users;
  EXPECT_FALSE(vyx::usersNamedIn(q(dataRoot.string()), users));
  EXPECT_TRUE(users.empty());
  vyx::ResetTally tally;
  EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {}, {}, &tally));
  EXPECT_FALSE(tally.allTold);
  EXPECT_EQ(tally.cleared + tally.kept + tally.notRecorded, 0);
  fs::permissions(share, fs::perms(0755));
  tally = {};
  {
    ScopedLimit limit(RLIMIT_NOFILE, static_cast<rlim_t>(lowestFreeDescriptor() + 1));
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(vyx::clearDataRoot(q(dataRoot.string()), {"bob"}, {"bob"}, &tally));
  }
  EXPECT_FALSE(tally.allTold);
  EXPECT_EQ(tally.cleared, 1);
  EXPECT_EQ(readAll(dataRoot / "bob" / "bob_01_left"), bytes);
  // Whole again: every user is told.
  tally = {};
  EXPECT_TRUE(vyx::clearDataRoot(q(dataRoot.string()), {"bob"}, {"bob"}, &tally));
  EXPECT_TRUE(tally.allTold);
  EXPECT_EQ(tally.cleared, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot)));
  // A missing data root holds nobody: all told.
  tally = {};
  EXPECT_TRUE(vyx::clearDataRoot(q(dataRoot.string()), {}, {}, &tally));
  EXPECT_TRUE(tally.allTold);
}

TEST_F(FingerStore, AFailedSaveLeavesNoEmptyUserFolderBehind) {
  // A file size limit makes the write fail as a full disk would.
  const fs::path dir = root_ / "data" / "u";
  makeDirs(dir.parent_path());
  const std::string bytes(4096, 'n');
  const auto saveWithRoomFor = [&](rlim_t bytesAllowed, const std::string &name) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    int status = -1;
    {
      ScopedLimit limit(RLIMIT_FSIZE, bytesAllowed);
      EXPECT_TRUE(limit.ok());
      status = vyx::saveFeatureData(bytes.data(), static_cast<int>(bytes.size()), q(dir.string()),
                                    q((dir / name).string()));
    }
    ::sigaction(SIGXFSZ, &saved, nullptr);
    return status;
  };
  EXPECT_EQ(saveWithRoomFor(100, "u_01_left"), vyx::kSaveShortWrite);
  EXPECT_FALSE(fs::exists(dir)) << "the first save made the folder and takes it away again";
  EXPECT_EQ(saveWithRoomFor(RLIM_INFINITY, "u_01_left"), vyx::kSaveOk);
  EXPECT_EQ(saveWithRoomFor(100, "u_02_right"), vyx::kSaveShortWrite);
  EXPECT_EQ(fingerNames(vyx::listFingerFiles(q(dir.string()))), std::vector<std::string>{"left"})
      << "a folder with a finger stays";
}

TEST_F(FingerStore, AUserFolderGoesOnlyWhenItIsEmpty) {
  const fs::path dir = root_ / "data" / "u";
  touch(dir / "u_01_left", "x", fs::perms(0600));
  touch(dir / ".saving-Ab12Cd", "a save that is still running");
  const vyx::UserFolder folder = vyx::UserFolder::open(q(dir.string()));
  ASSERT_EQ(folder.fingers().size(), 1u);
  EXPECT_TRUE(folder.remove(folder.fingers()[0]));
  EXPECT_FALSE(folder.removeIfEmpty()) << "the temporary file keeps the folder";
  EXPECT_TRUE(fs::exists(dir / ".saving-Ab12Cd"));
  fs::remove(dir / ".saving-Ab12Cd");
  EXPECT_TRUE(folder.removeIfEmpty());
  EXPECT_FALSE(fs::exists(dir));
}

TEST(LoggedText, IsBoundedEscapedAndOtherwiseAsSent) {
  struct Case {
    QString sent;
    QByteArray logged;
  };
  const QString longName(300000, QLatin1Char('a'));
  const Case cases[] = {
      {"alice", "alice"},
      {QString::fromUtf8("名字 ok"), "名字 ok"},
      {QString::fromUtf8("\x1b]0;pwned\x07\r\nline"), "\\x1B]0;pwned\\x07\\x0D\\x0Aline"},
      {QString::fromUtf8("tab\there\x7f"), "tab\\x09here\\x7F"},
      {QString(QChar(0x9B)) + "31m", "\\u009B31m"},
      {"back\\slash", "back\\\\slash"},
      {QString::fromLatin1("a\0b", 3), "a\\x00b"},
      // Direction overrides, separators and other invisible format characters.
      {QString::fromUtf8("abc\u202Eexe.txt\u2028x\u2029y\u200Bz"), "abc\\u202Eexe.txt\\u2028x\\u2029y\\u200Bz"},
      {QString::fromUcs4(U"tag\U000E0041"), "tag\\U000E0041"},
      {QString::fromUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
      {QString(QChar(0xD800)), "?"},
      {longName, QByteArray(vyx::kLoggedTextBytes, 'a') + "...(" + QByteArray::number(300000 - vyx::kLoggedTextBytes) + " more)"},
      {QString(200, QChar(0x1B)), QByteArray("\\x1B").repeated(vyx::kLoggedTextBytes / 4) + "...(" + QByteArray::number(200 - vyx::kLoggedTextBytes / 4) + " more)"},
  };
  for (const Case &c : cases) EXPECT_EQ(vyx::loggable(c.sent), c.logged) << c.sent.left(40).toStdString();
}

TEST_F(FingerStore, UserLookupReadsTheDatabaseAndNeverCreatesIt) {
  const fs::path db = root_ / "vantor.db";
  {
    QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "finger-store-test");
    sql.setDatabaseName(q(db.string()));
    ASSERT_TRUE(sql.open());
    QSqlQuery query(sql);
    ASSERT_TRUE(query.exec("CREATE TABLE user (id INTEGER PRIMARY KEY, user_id TEXT)"));
    ASSERT_TRUE(query.exec("INSERT INTO user (user_id) VALUES ('alice'), ('a_b')"));
    sql.close();
  }
  QSqlDatabase::removeDatabase("finger-store-test");

  struct Case {
    const char *user;
    bool exists;
  };
  for (const Case &c : {Case{"alice", true}, Case{"a_b", true}, Case{"bob", false}, Case{"alice' OR '1'='1", false},
                        Case{"", false}})
    EXPECT_EQ(vyx::userExists(q(c.user), q(db.string())), c.exists) << c.user;
  // Called again and again on the same connection settings.
  EXPECT_TRUE(vyx::userExists("alice", q(db.string())));

  const fs::path missing = root_ / "missing.db";
  EXPECT_FALSE(vyx::userExists("alice", q(missing.string())));
  EXPECT_FALSE(fs::exists(missing)) << "a missing database must not be created";

  touch(root_ / "empty.db", "");
  EXPECT_FALSE(vyx::userExists("alice", q((root_ / "empty.db").string()))) << "no user table";
  touch(root_ / "text.db", std::string(4096, 'x'));
  EXPECT_FALSE(vyx::userExists("alice", q((root_ / "text.db").string()))) << "not a database";

  // In write-ahead-log mode, with no other connection: no "-wal" and "-shm"
  // files, which the lookup makes beside it in a folder it may write.
  {
    QSqlDatabase sql = QSqlDatabase::addDatabase("QSQLITE", "finger-store-test");
    sql.setDatabaseName(q(db.string()));
    ASSERT_TRUE(sql.open());
    QSqlQuery query(sql);
    ASSERT_TRUE(query.exec("PRAGMA journal_mode=WAL"));
    sql.close();
  }
  QSqlDatabase::removeDatabase("finger-store-test");
  ASSERT_FALSE(fs::exists(db.string() + "-wal"));
  EXPECT_TRUE(vyx::userExists("alice", q(db.string())));
  EXPECT_FALSE(vyx::userExists("bob", q(db.string())));
}

}  // namespace
