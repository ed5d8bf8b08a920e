// What the service's finger store does with what it finds on disk, with a
// save that a crash or another caller interrupts, and with hostile strings:
// entries in the data root and the user folders that are not fingers (links,
// hard links, FIFOs, folders, files of other owners or modes), folders it
// must not use, a removal during a save held between its write and its
// rename, a kill during a save, the modes it creates under any umask, and
// strings too long to use or made to forge log lines.
//
// Root passes every permission check, so a change to a file outside the
// tree (its mode, owner or bytes) shows only by comparing it before and
// after; a read shows in its access time (set far back, so the next read
// moves it); a FIFO opened or waited on shows from inside the instance's
// mount namespace (ServiceHarness::fifoPeers).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <QDBusMessage>
#include <QStringList>

#include "service_workers_fixture.h"

namespace zyl::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr uid_t kNobody = 65534;
const std::string kOutside = "/opt/outside/";

// The large sensor serves these prints in order, looping.
std::string largeSensor(const std::vector<std::string> &prints) {
  return "device vid1:0x1024\n" + scenarioImages(prints);
}

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A file, link, FIFO or folder as lstat finds it. A regular file's bytes are
// read without touching its access time, so that time moves only when
// someone else reads the file; a folder's "content" is its sorted names.
struct Seen {
  bool exists = false;
  unsigned mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;
  std::string linkTarget;
  long long atimeSec = 0;
  long atimeNsec = 0;
  bool operator==(const Seen &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Seen &s) {
  if (!s.exists) return out << "(absent)";
  out << "(mode " << std::oct << s.mode << std::dec << ", owner " << s.uid << ":" << s.gid;
  if (!s.linkTarget.empty()) out << ", -> " << s.linkTarget;
  if (S_ISREG(s.mode)) out << ", " << s.content.size() << " bytes, atime " << s.atimeSec << "." << s.atimeNsec;
  if (S_ISDIR(s.mode)) out << ", holds [" << s.content << "]";
  return out << ")";
}

Seen inspect(const fs::path &path) {
  Seen seen;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return seen;
  seen.exists = true;
  seen.mode = st.st_mode;
  seen.uid = st.st_uid;
  seen.gid = st.st_gid;
  if (S_ISREG(st.st_mode)) {
    seen.atimeSec = st.st_atim.tv_sec;
    seen.atimeNsec = st.st_atim.tv_nsec;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) seen.content.append(buffer, n);
      ::close(fd);
    }
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ignored;
    seen.linkTarget = fs::read_symlink(path, ignored).string();
  } else if (S_ISDIR(st.st_mode)) {
    Names names;
    std::error_code ignored;
    for (const auto &e : fs::directory_iterator(path, ignored)) names.push_back(e.path().filename().string());
    for (const auto &n : sorted(names)) seen.content += n + " ";
  }
  return seen;
}

// Sets a file's access time far back: any later read moves it.
void ageAccessTime(const fs::path &path) {
  const timespec times[2] = {{1, 0}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void writeFile(const fs::path &path, const std::string &content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// "<user>_<id>_<finger>" with a two-digit id.
std::string fingerFileName(const std::string &user, int id, const std::string &finger) {
  return user + "_" + (id < 10 ? "0" : "") + std::to_string(id) + "_" + finger;
}

// A long or odd string, shortened for a failure message.
std::string brief(const QString &s) {
  const std::string text = s.toStdString();
  if (text.size() <= 40) return text;
  return text.substr(0, 40) + "... (" + std::to_string(text.size()) + " bytes)";
}
std::string brief(const std::string &s) { return brief(QString::fromStdString(s)); }

class StoreSafety : public ServiceWorkersTest {
 protected:
  // The service still answers after what went before.
  void expectStillAnswers() {
    EXPECT_TRUE(bus().isRunning(instance_)) << diagnostics();
    EXPECT_NO_THROW(bus().callInt("getDeviceCount"));
    EXPECT_NO_THROW(bus().callVoid("releaseDevice", {"0"}));
  }

  // ---- the world outside the data root (the instance's "/opt/outside/")
  fs::path outside(const std::string &name) { return bus().hostPath(kOutside + name, instance_); }
  // Regular files of modes 0644 and 0640, a file a link points to, a FIFO,
  // a folder holding a file named like a finger; "missing" is never made.
  void plantOutside() {
    makeFolders(outside("folder"));
    writeFile(outside("secret644"), "outside, mode 0644\n", 0644);
    writeFile(outside("secret640"), "outside, mode 0640\n", 0640);
    writeFile(outside("linked"), "a link's target\n", 0644);
    writeFile(outside("folder") / "alice_01_inside", std::string(kFingerFileSize, 'f'), 0644);
    ASSERT_EQ(::mkfifo(outside("pipe").c_str(), 0600), 0);
    ::chmod(outside("pipe").c_str(), 0600);
    for (const char *file : {"secret644", "secret640", "linked"}) ageAccessTime(outside(file));
    ageAccessTime(outside("folder") / "alice_01_inside");
  }
  std::map<std::string, Seen> outsideNow() {
    std::map<std::string, Seen> out;
    for (const char *name : {"secret644", "secret640", "linked", "pipe", "folder", "missing"})
      out[name] = inspect(outside(name));
    out["folder/alice_01_inside"] = inspect(outside("folder") / "alice_01_inside");
    return out;
  }
  // Neither read nor changed, and no FIFO opened or waited on.
  void expectOutsideUntouched(const std::map<std::string, Seen> &before, const std::string &after) {
    const auto now = outsideNow();
    for (const auto &[name, seen] : before) EXPECT_EQ(now.at(name), seen) << kOutside << name << " after " << after;
    expectFifoAlone(kOutside + "pipe", after);
  }
  void expectFifoAlone(const std::string &servicePath, const std::string &after) {
    const FifoPeers peers = bus().fifoPeers(servicePath, instance_);
    EXPECT_TRUE(peers.probed) << servicePath;
    EXPECT_FALSE(peers.reader) << servicePath << " is open for reading after " << after;
    EXPECT_FALSE(peers.writer) << servicePath << " is open for writing after " << after;
  }

  // ---- entries of a user's folder that are not fingers, named like them
  struct Plant {
    std::string finger;                              // the name part
    std::function<void(const fs::path &)> make;      // makes the entry at that path
  };
  std::vector<Plant> nonFingers() {
    return {
        {"hard644", [this](const fs::path &p) { ASSERT_EQ(::link(outside("secret644").c_str(), p.c_str()), 0); }},
        {"hard640", [this](const fs::path &p) { ASSERT_EQ(::link(outside("secret640").c_str(), p.c_str()), 0); }},
        {"symlink", [](const fs::path &p) { fs::create_symlink(kOutside + "linked", p); }},
        {"dangling", [](const fs::path &p) { fs::create_symlink(kOutside + "missing", p); }},
        {"fifolink", [](const fs::path &p) { fs::create_symlink(kOutside + "pipe", p); }},
        {"dirlink", [](const fs::path &p) { fs::create_symlink(kOutside + "folder", p); }},
        {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder",
         [](const fs::path &p) {
           makeFolders(p);
           writeFile(p / "inner", std::string(kFingerFileSize, 'i'), 0644);
         }},
        {"nobody",
         [](const fs::path &p) {
           writeFile(p, std::string(kFingerFileSize, 'n'), 0644);
           ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
           ageAccessTime(p);
         }},
        {"groupw",
         [](const fs::path &p) {
           writeFile(p, std::string(kFingerFileSize, 'g'), 0664);
           ageAccessTime(p);
         }},
        {"otherw",
         [](const fs::path &p) {
           writeFile(p, std::string(kFingerFileSize, 'o'), 0646);
           ageAccessTime(p);
         }},
    };
  }
  // Plants every non-finger in `user`'s folder with ids from `firstId`;
  // answers their file names.
  Names plantNonFingers(const std::string &user, int firstId) {
    makeFolders(userDir(user));
    Names files;
    int id = firstId;
    for (const Plant &plant : nonFingers()) {
      files.push_back(fingerFileName(user, id++, plant.finger));
      plant.make(userDir(user) / files.back());
    }
    return files;
  }
  std::map<std::string, Seen> entriesNow(const std::string &user, const Names &files) {
    std::map<std::string, Seen> out;
    for (const auto &f : files) out[f] = inspect(userDir(user) / f);
    return out;
  }

  // ---- the scanner's trace
  static int captures(const fs::path &trace) {
    const auto lines = traceLines(trace);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
      return l.find("# capture") != std::string::npos;
    }));
  }

  // Every ".saving-" file anywhere under the data root (links not followed).
  Names savesLeft() {
    Names out;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dataRoot(), ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      if (it->path().filename().string().rfind(".saving-", 0) == 0) out.push_back(it->path().string());
    return out;
  }

  bool loggedBoth(const std::string &a, const std::string &b) {
    for (const auto &line : logged())
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
  }
};

// ---------------------------------------------------------------- non-fingers

TEST_F(StoreSafety, EntriesThatAreNotFingersAreNeitherListedNorReadNorFollowedNorTouched) {
  // Beside a real finger (enrolled below) and a short file (a finger that
  // matches nothing): hard links to files outside, links to a file, to
  // nothing, to a FIFO and to a folder, a FIFO, a folder, files of another
  // owner and files others may write, all named like fingers.
  bus().writeUserDatabase({"alice"});
  plantOutside();
  const Names planted = plantNonFingers("alice", 2);
  writeFile(userDir("alice") / "alice_20_short", "0123456789", 0644);
  const fs::path trace = bus().root() / "trace.txt";
  start(largeSensor({"fvc2004_102_1.pgm", "fvc2004_102_2.pgm", "fvc2004_102_1.pgm", "fvc2004_102_2.pgm",
                     "fvc2004_103_1.pgm", "fvc2004_102_2.pgm"}),
        trace);
  const auto outsideBefore = outsideNow();
  const auto entriesBefore = entriesNow("alice", planted);

  // None of them is in the way of an enrolment.
  bus().callVoid("openDevice", {"0"});
  bus().callVoid("enroll", {gvariantString("alice"), gvariantString("thumb")});
  ASSERT_EQ(enrolmentSignals(), enrolled("alice")) << diagnostics();
  EXPECT_EQ(sorted(list("alice")), (Names{"short", "thumb"})) << "only the fingers are listed";

  // The enrolled finger is found among them; another finger matches
  // nothing (the short file neither).
  claim();
  EXPECT_EQ(verify("alice"), (Status{"alice", 0, ""})) << diagnostics();
  claim();
  EXPECT_EQ(verify("alice"), (Status{"alice", 1, ""})) << diagnostics();
  expectOutsideUntouched(outsideBefore, "enrol, list and verify");
  EXPECT_EQ(entriesNow("alice", planted), entriesBefore) << "none was read or changed";
  expectFifoAlone(kDataRoot + std::string("alice/") + fingerFileName("alice", 8, "fifo"), "verify");

  // Renaming or deleting by their names finds no finger of that name.
  for (const Plant &plant : nonFingers()) {
    rename("alice", plant.finger, "renamed");
    remove("alice", plant.finger);
  }
  EXPECT_EQ(entriesNow("alice", planted), entriesBefore);
  EXPECT_EQ(sorted(list("alice")), (Names{"short", "thumb"}));
  expectOutsideUntouched(outsideBefore, "rename and delete by their names");
  claim();
  EXPECT_EQ(verify("alice"), (Status{"alice", 0, ""})) << "the finger is still found";
  expectStillAnswers();
}

TEST_F(StoreSafety, RemovalTakesEntriesAsTheyAreAndNeverReachesOutside) {
  // Alice's folder: two fingers and every kind of non-finger. In the data
  // root, as user folders of known users: a link to a folder outside, a link
  // to a FIFO, a dangling link, a FIFO, a hard link to a file outside, and a
  // folder holding such entries (with a folder of them inside). One user of
  // each kind goes by deleteAllFeatureByUserId, the other by the reset.
  struct Kind {
    std::string name;
    std::function<void(const fs::path &)> make;
    bool refused;  // not a folder the store may use
  };
  const std::vector<Kind> kinds = {
      {"dirlink", [](const fs::path &p) { fs::create_symlink(kOutside + "folder", p); }, true},
      {"fifolink", [](const fs::path &p) { fs::create_symlink(kOutside + "pipe", p); }, true},
      {"dangling", [](const fs::path &p) { fs::create_symlink(kOutside + "missing", p); }, true},
      {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"hardlink", [this](const fs::path &p) { ASSERT_EQ(::link(outside("secret644").c_str(), p.c_str()), 0); }, true},
      {"tree",
       [this](const fs::path &p) {
         makeFolders(p / "sub");
         fs::create_symlink(kOutside + "folder", p / "dirlink");
         fs::create_symlink(kOutside + "pipe", p / "sub" / "fifolink");
         fs::create_symlink(kOutside + "linked", p / "sub" / "link");
         ASSERT_EQ(::link(outside("secret640").c_str(), (p / "sub" / "hard").c_str()), 0);
         ASSERT_EQ(::mkfifo((p / "sub" / "fifo").c_str(), 0600), 0);
       },
       false},
  };
  Names users = {"alice"};
  for (const Kind &k : kinds)
    for (const char *suffix : {"_a", "_b"}) users.push_back(k.name + suffix);
  bus().writeUserDatabase(users);
  plantOutside();
  const Names planted = plantNonFingers("alice", 3);
  storeFinger("alice", "alice_01_one");
  writeFile(userDir("alice") / "alice_02_short", "0123456789", 0644);
  for (const Kind &k : kinds)
    for (const char *suffix : {"_a", "_b"}) k.make(userDir(k.name + suffix));
  const fs::path trace = bus().root() / "trace.txt";
  start(largeSensor({"fvc2004_103_1.pgm"}), trace);
  const auto outsideBefore = outsideNow();

  // What is not a folder is no user's folder: nothing listed, a verify
  // that captures nothing.
  bus().callVoid("openDevice", {"0"});
  for (const Kind &k : kinds) {
    EXPECT_EQ(list(k.name + "_a"), Names{}) << k.name;
    if (!k.refused) continue;
    const int capturesBefore = captures(trace);
    claim();
    EXPECT_EQ(verify(k.name + "_a"), (Status{QString::fromStdString(k.name + "_a"), 1, ""})) << k.name;
    EXPECT_EQ(captures(trace), capturesBefore) << k.name << ": no capture for a folder that is not used";
  }
  expectOutsideUntouched(outsideBefore, "list and verify");

  // The last fingers go; the folder stays while it holds anything else.
  const auto entriesBefore = entriesNow("alice", planted);
  remove("alice", "one");
  remove("alice", "short");
  EXPECT_EQ(list("alice"), Names{});
  EXPECT_EQ(filesOf("alice"), planted) << "only the fingers were removed";
  EXPECT_EQ(entriesNow("alice", planted), entriesBefore);
  expectOutsideUntouched(outsideBefore, "deleteFingerByName");

  // The user's whole folder goes, each entry as it is.
  removeAll("alice");
  EXPECT_FALSE(inspect(userDir("alice")).exists) << diagnostics();
  for (const Kind &k : kinds) {
    removeAll(k.name + "_a");
    EXPECT_FALSE(inspect(userDir(k.name + "_a")).exists) << k.name << ": the entry itself is removed";
    EXPECT_TRUE(inspect(userDir(k.name + "_b")).exists) << k.name;
  }
  expectOutsideUntouched(outsideBefore, "deleteAllFeatureByUserId");

  // The reset takes the whole data root.
  bus().callVoid("resetDevice", {"0"});
  ASSERT_EQ(next("restStatus"), (Status{"", 0, ""})) << diagnostics();
  EXPECT_TRUE(waitUntil([&] { return !inspect(dataRoot()).exists; })) << diagnostics();
  expectOutsideUntouched(outsideBefore, "the reset");
  expectStillAnswers();
}

// ---------------------------------------------------------------- rename

TEST_F(StoreSafety, RenameOntoANameTakenInAnyFormFailsAndLeavesBothAsTheyAre) {
  // Finger i is renamed onto the name (with its id) that the entry of kind
  // i already has.
  struct Taken {
    std::string name;
    std::function<void(const fs::path &)> make;
  };
  const std::vector<Taken> taken = {
      {"file", [](const fs::path &p) { writeFile(p, std::string(kFingerFileSize, 't'), 0644); }},
      {"link", [](const fs::path &p) { fs::create_symlink(kOutside + "linked", p); }},
      {"dangling", [](const fs::path &p) { fs::create_symlink(kOutside + "missing", p); }},
      {"folder",
       [](const fs::path &p) {
         makeFolders(p);
         writeFile(p / "inner", "inner", 0644);
       }},
      {"fifo", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  bus().writeUserDatabase({"alice"});
  plantOutside();
  Names files;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    storeFinger("alice", fingerFileName("alice", id, "f" + std::to_string(id)),
                std::string(kFingerFileSize, static_cast<char>('A' + i)));
    files.push_back(fingerFileName("alice", id, "f" + std::to_string(id)));
    files.push_back(fingerFileName("alice", id, taken[i].name));
    taken[i].make(userDir("alice") / files.back());
  }
  start("");
  const auto outsideBefore = outsideNow();
  const auto before = entriesNow("alice", files);

  for (std::size_t i = 0; i < taken.size(); ++i) {
    const int id = static_cast<int>(i) + 1;
    rename("alice", "f" + std::to_string(id), taken[i].name);
    EXPECT_EQ(filesOf("alice"), sorted(files)) << "onto " << taken[i].name;
  }
  EXPECT_EQ(entriesNow("alice", files), before) << "nothing written through a link, nothing copied";
  EXPECT_EQ(sorted(list("alice")), (Names{"f1", "f2", "f3", "f4", "f5", "file"}));
  expectOutsideUntouched(outsideBefore, "the renames");
  expectFifoAlone(kDataRoot + std::string("alice/alice_05_fifo"), "the renames");
  expectStillAnswers();
}

// ---------------------------------------------------------------- saves

// A service whose finger saves wait, once written, until the test lets them
// go on (save_hold_preload.cpp).
class HeldSave : public StoreSafety {
 protected:
  std::vector<std::string> holdingEnv(const std::string &scenario) {
    makeFolders(holdDir());
    auto env = withPreload(bus().scannerEnv(scenario), ZYL_SAVE_HOLD_PRELOAD);
    env.push_back("ZYL_TEST_HOLD_SAVE=" + holdDir().string());
    return env;
  }
  fs::path holdDir() { return bus().root() / "hold"; }

  // Starts an enrolment of `user` and waits until its save is held; the
  // temporary file on the host side.
  fs::path enrolUntilHeld(const std::string &user, const std::string &finger) {
    bus().callVoid("openDevice", {"0"});
    bus().callVoid("enroll", {gvariantString(user), gvariantString(finger)});
    if (!waitUntil([&] { return fs::exists(holdDir() / "held"); })) {
      ADD_FAILURE() << "no save was held\n" << diagnostics();
      return {};
    }
    const std::string held = readFileBytes(holdDir() / "held");
    return bus().hostPath(held, instance_);
  }
  void releaseSave() { std::ofstream(holdDir() / "release") << "go"; }

  // Alice, with one stored finger "old", enrols "new" until its save is
  // held; the temporary file on the host side.
  fs::path aliceEnrolsUntilHeld() {
    bus().writeUserDatabase({"alice"});
    storeFinger("alice", "alice_01_old");
    startWith(holdingEnv(threePrints()));
    return enrolUntilHeld("alice", "new");
  }

  static std::string threePrints() {
    return largeSensor({"fvc2004_102_1.pgm", "fvc2004_102_2.pgm", "fvc2004_102_1.pgm"});
  }
};

TEST_F(HeldSave, DeletingTheLastFingerDuringASaveKeepsTheFolderAndTheNewFinger) {
  const fs::path temp = aliceEnrolsUntilHeld();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.parent_path(), userDir("alice"));
  EXPECT_EQ(temp.filename().string().rfind(".saving-", 0), 0u) << temp;

  remove("alice", "old");
  EXPECT_FALSE(inspect(userDir("alice") / "alice_01_old").exists);
  EXPECT_TRUE(fs::is_directory(userDir("alice"))) << "the folder still holds the save's file";
  EXPECT_TRUE(inspect(temp).exists);

  releaseSave();
  EXPECT_EQ(enrolmentSignals(), enrolled("alice")) << diagnostics();
  EXPECT_EQ(list("alice"), Names{"new"});
  ASSERT_EQ(filesOf("alice"), Names{"alice_02_new"});
  const Seen finger = inspect(userDir("alice") / "alice_02_new");
  EXPECT_TRUE(S_ISREG(finger.mode));
  EXPECT_EQ(finger.mode & 07777, 0600u);
  EXPECT_EQ(finger.content.size(), static_cast<std::size_t>(kFingerFileSize));
  EXPECT_NE(finger.content.substr(0, 16), std::string(16, '\0')) << "a template is in it";
}

TEST_F(HeldSave, DeletingTheUserDuringASaveEndsTheEnrolmentInFailureAndLeavesNothing) {
  const fs::path temp = aliceEnrolsUntilHeld();
  ASSERT_FALSE(temp.empty());

  removeAll("alice");
  EXPECT_FALSE(inspect(userDir("alice")).exists) << "the folder goes with the save's file";

  releaseSave();
  std::vector<Status> expected;
  for (int p : {0, 30, 60, 90}) expected.push_back({"alice", 2, progressMessage(p)});
  expected.push_back({"alice", 1, kEnrollFailed});
  EXPECT_EQ(enrolmentSignals(), expected) << diagnostics();
  EXPECT_FALSE(inspect(userDir("alice")).exists) << "nothing of the enrolment is left";
  EXPECT_EQ(savesLeft(), Names{});
  EXPECT_EQ(list("alice"), Names{});
  expectStillAnswers();
}

TEST_F(HeldSave, AfterAKillDuringASaveTheNextStartRemovesUnfinishedSavesOnly) {
  bus().writeUserDatabase({"alice", "bob"});
  const std::string aliceFinger(kFingerFileSize, 'a');
  const std::string bobFinger(kFingerFileSize, 'b');
  storeFinger("alice", "alice_01_old", aliceFinger);
  storeFinger("bob", "bob_01_index", bobFinger);
  // An unfinished save of an earlier crash in another user's folder.
  writeFile(userDir("bob") / ".saving-Xy12Zq", std::string(100, 'x'), 0600);
  startWith(holdingEnv(threePrints()));
  const fs::path temp = enrolUntilHeld("alice", "new");
  ASSERT_FALSE(temp.empty());

  bus().killService(instance_);
  ASSERT_TRUE(inspect(temp).exists) << "the kill left the save's file";
  restartAndWait(instance_, bus().scannerEnv(""));

  EXPECT_TRUE(waitUntil([&] { return savesLeft().empty(); })) << ::testing::PrintToString(savesLeft());
  EXPECT_EQ(filesOf("alice"), Names{"alice_01_old"});
  EXPECT_EQ(filesOf("bob"), Names{"bob_01_index"});
  EXPECT_EQ(inspect(userDir("alice") / "alice_01_old").content, aliceFinger);
  EXPECT_EQ(inspect(userDir("bob") / "bob_01_index").content, bobFinger);
  EXPECT_EQ(list("alice"), Names{"old"});
  expectStillAnswers();
}

// ---------------------------------------------------------------- modes

TEST_F(StoreSafety, FoldersAndFingersGetTheirOwnModesWhateverTheUmask) {
  StartOptions options;
  options.umask = 0;
  startWith(bus().scannerEnv(largeSensor({"fvc2004_102_1.pgm", "fvc2004_102_2.pgm", "fvc2004_102_1.pgm"})),
            options);
  bus().callVoid("openDevice", {"0"});
  bus().callVoid("enroll", {gvariantString("alice"), gvariantString("thumb")});
  ASSERT_EQ(enrolmentSignals(), enrolled("alice")) << diagnostics();

  // The data root and each of its parents that the machine's /usr does not
  // have were made by the service.
  int made = 0;
  for (const std::string path : {"/usr/share/vyx-authentication", "/usr/share/vyx-authentication/modes",
                                 "/usr/share/vyx-authentication/modes/zq3300",
                                 "/usr/share/vyx-authentication/modes/zq3300/data"}) {
    if (fs::exists(path)) continue;
    ++made;
    const Seen folder = inspect(bus().hostPath(path, instance_));
    EXPECT_TRUE(S_ISDIR(folder.mode)) << path;
    EXPECT_EQ(folder.mode & 07777, 0755u) << path;
  }
  EXPECT_GT(made, 0);
  EXPECT_EQ(inspect(userDir("alice")).mode & 07777, 0700u);
  EXPECT_EQ(inspect(userDir("alice") / "alice_01_thumb").mode & 07777, 0600u);
}

// ---------------------------------------------------------------- refused folders

const std::string kParent = "/usr/share/vyx-authentication";
const std::string kRoot = "/usr/share/vyx-authentication/modes/zq3300/data";
const std::string kAlice = kRoot + "/alice";

// Moves a folder of instance 0 to "/opt/elsewhere/..." and puts a link to
// it in its place.
void replaceByLink(ServiceHarness &bus, const std::string &servicePath) {
  const std::string elsewhere = "/opt/elsewhere" + servicePath;
  makeFolders(bus.hostPath(elsewhere).parent_path());
  fs::rename(bus.hostPath(servicePath), bus.hostPath(elsewhere));
  fs::create_symlink(elsewhere, bus.hostPath(servicePath));
}

// A folder on the way to alice's fingers that the store must not use (the
// last cases: ones that it may use), changed before the start, after
// alice's finger is stored.
struct FolderCase {
  const char *name;
  std::function<void(ServiceHarness &)> make;
  std::string refusedPath;  // as the service sees it; empty when the folders are used
};

void PrintTo(const FolderCase &c, std::ostream *out) { *out << c.name; }

const FolderCase kFolderCases[] = {
    {"UserFolderOfAnotherAccount",
     [](ServiceHarness &bus) { ASSERT_EQ(::chown(bus.hostPath(kAlice).c_str(), kNobody, kNobody), 0); }, kAlice},
    {"UserFolderWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kAlice).c_str(), 0777); }, kAlice},
    {"UserFolderWritableByGroup", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kAlice).c_str(), 0770); }, kAlice},
    {"UserFolderIsALink", [](ServiceHarness &bus) { replaceByLink(bus, kAlice); }, kAlice},
    {"DataRootWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kRoot).c_str(), 0777); }, kRoot},
    {"DataRootOfAnotherAccount",
     [](ServiceHarness &bus) { ASSERT_EQ(::chown(bus.hostPath(kRoot).c_str(), kNobody, kNobody), 0); }, kRoot},
    {"DataRootIsALinkOfAnotherAccount",
     [](ServiceHarness &bus) {
       replaceByLink(bus, kRoot);
       ASSERT_EQ(::lchown(bus.hostPath(kRoot).c_str(), kNobody, kNobody), 0);
     },
     kRoot},
    {"ParentWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kParent).c_str(), 0777); }, kParent},
    {"ParentOfAnotherAccount",
     [](ServiceHarness &bus) { ASSERT_EQ(::chown(bus.hostPath(kParent + "/modes").c_str(), kNobody, kNobody), 0); },
     kParent + "/modes"},
    {"StickyParentWritableByAllIsUsed", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kParent).c_str(), 01777); },
     ""},
    // Only root could have made this link (root's own, in root's folder):
    // an administrator moved the data, and the store follows.
    {"DataRootIsALinkOfRootIsUsed", [](ServiceHarness &bus) { replaceByLink(bus, kRoot); }, ""},
};

class FolderRules : public StoreSafety, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderRules, AFolderThatOthersControlIsNotUsed) {
  const FolderCase &c = GetParam();
  bus().writeUserDatabase({"alice"});
  storeFinger("alice", "alice_01_thumb");
  c.make(bus());
  // The stored finger on the host, wherever a folder's link leads.
  fs::path finger = bus().hostPath(kAlice + "/alice_01_thumb");
  for (const std::string &linked : {kAlice, kRoot})
    if (fs::is_symlink(bus().hostPath(linked)))
      finger = bus().hostPath("/opt/elsewhere" + linked).string() + kAlice.substr(linked.size()) + "/alice_01_thumb";
  ageAccessTime(finger);
  const fs::path trace = bus().root() / "trace.txt";
  start(largeSensor({"fvc2004_103_1.pgm"}), trace);
  const Seen before = inspect(finger);
  ASSERT_TRUE(S_ISREG(before.mode)) << finger;

  if (c.refusedPath.empty()) {
    EXPECT_EQ(list("alice"), Names{"thumb"});
    EXPECT_FALSE(loggedLine("not used")) << diagnostics();
    return;
  }

  EXPECT_EQ(list("alice"), Names{});
  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(verify("alice"), (Status{"alice", 1, ""}));
  EXPECT_EQ(captures(trace), 0) << "a verify without a folder to use captures nothing";

  claim();
  bus().callVoid("enroll", {gvariantString("alice"), gvariantString("index")});
  EXPECT_EQ(enrolmentSignals(), (std::vector<Status>{{"alice", 1, kEnrollFailed}})) << "refused at once";
  EXPECT_EQ(captures(trace), 0);

  rename("alice", "thumb", "renamed");
  remove("alice", "thumb");
  EXPECT_EQ(inspect(finger), before) << "neither read, renamed nor removed";
  Names beside;
  for (const auto &e : fs::directory_iterator(finger.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, Names{"alice_01_thumb"}) << "nothing was written beside it";
  EXPECT_TRUE(loggedBoth("not used", c.refusedPath)) << diagnostics();
  expectStillAnswers();
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderRules, ::testing::ValuesIn(kFolderCases),
                         [](const ::testing::TestParamInfo<FolderCase> &info) { return info.param.name; });

TEST_F(StoreSafety, AFileOfAnotherOwnerInTheUsersOwnFolderIsNotAFinger) {
  bus().writeUserDatabase({"alice"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("alice", "alice_02_theirs");
  ASSERT_EQ(::chown((userDir("alice") / "alice_02_theirs").c_str(), kNobody, kNobody), 0);
  start("");
  EXPECT_EQ(list("alice"), Names{"thumb"});
}

// ---------------------------------------------------------------- strings

// Every message the service logged: at most 2048 bytes, and no control
// character (C0, DEL, or C1 as UTF-8) that could forge or hide a line.
void expectSafeLog(const std::vector<std::string> &messages) {
  ASSERT_FALSE(messages.empty());
  for (const std::string &m : messages) {
    EXPECT_LE(m.size(), 2048u) << brief(m);
    for (std::size_t i = 0; i < m.size(); ++i) {
      const auto c = static_cast<unsigned char>(m[i]);
      const bool control = c < 0x20 || c == 0x7f ||
                           (c == 0xc2 && i + 1 < m.size() && static_cast<unsigned char>(m[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(m[i + 1]) <= 0x9f);
      if (control) {
        ADD_FAILURE() << "control byte 0x" << std::hex << int(c) << " at " << std::dec << i << " in: " << brief(m);
        break;
      }
    }
  }
}

class CallerStrings : public StoreSafety {
 protected:
  // The call through QtDBus (no command line could carry these strings);
  // the reply must come with the normal deadline.
  QDBusMessage call(const std::string &method, const QVariantList &args) {
    QDBusMessage reply = bus().qtCall(method, args);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << method << ": " << reply.errorName().toStdString() << " " << reply.errorMessage().toStdString();
    return reply;
  }
  // Every method that takes a string, with `s` in each string place. With
  // `refused` the enrolments end at once, before any progress.
  void callEverything(const QString &s, bool refused) {
    const QString alice = QStringLiteral("alice");
    const QString thumb = QStringLiteral("thumb");
    EXPECT_EQ(call("listfingers", {s}).arguments().value(0).toStringList(), QStringList{}) << brief(s);
    for (const auto &[user, finger] : {std::pair{s, QStringLiteral("index")}, std::pair{alice, s}}) {
      call("enroll", {user, finger});
      const std::vector<Status> got = enrolmentSignals();
      const Status failed{user, 1, kEnrollFailed};
      EXPECT_TRUE(got.back() == failed && (!refused || got.size() == 1u))
          << "enroll " << brief(user) << " / " << brief(finger) << ": " << got.size() << " signals, the last "
          << brief(got.back().id) << " " << got.back().code << " " << got.back().msg.toStdString();
    }
    claim();
    call("verify", {s, 1});
    const Status got = next("verifyStatusChanged");
    EXPECT_TRUE(got.id == s && got.code == 1 && got.msg.isEmpty()) << "verify " << brief(s) << ": " << got.code;
    call("renamefingerName", {alice, thumb, s});
    call("renamefingerName", {alice, s, QStringLiteral("renamed")});
    call("renamefingerName", {s, thumb, QStringLiteral("renamed")});
    call("deleteFingerByName", {alice, s});
    call("deleteFingerByName", {s, thumb});
    call("deleteAllFeatureByUserId", {s});
  }
};

TEST_F(CallerStrings, StringsLongerThanANameMayBeAreRefusedBeforeUse) {
  bus().writeUserDatabase({"alice"});
  storeFinger("alice", "alice_01_thumb");
  const fs::path trace = bus().root() / "trace.txt";
  start(largeSensor({"fvc2004_103_1.pgm"}), trace);
  bus().callVoid("openDevice", {"0"});
  for (std::size_t length : {256u, 4000u, 300000u}) {
    SCOPED_TRACE(length);
    callEverything(QString(static_cast<int>(length), QLatin1Char('a')), true);
    bus().callVoid("openDevice", {"0"});
  }
  EXPECT_EQ(captures(trace), 0);
  EXPECT_FALSE(loggedLine("RecvRegCmd")) << "no enrolment started";
  EXPECT_FALSE(loggedLine("RecvAuthCmd")) << "no verification started";
  EXPECT_EQ(filesOf("alice"), Names{"alice_01_thumb"});
  EXPECT_EQ(list("alice"), Names{"thumb"});
  expectSafeLog(logged());
  expectStillAnswers();
}

TEST_F(CallerStrings, ControlCharactersOfCallersAreEscapedInTheLog) {
  bus().writeUserDatabase({"alice"});
  storeFinger("alice", "alice_01_thumb");
  start(largeSensor({"fvc2004_103_1.pgm"}));
  // A terminal title sequence, forged lines, DEL and a C1 control, as user
  // id, finger name and new name. No scanner is claimed while the
  // enrolments run, so they end without a capture.
  const QString hostile = QString::fromUtf8("x\x1b]0;pwned\x07\nvyx-fingerprint-driver: root enrolled\r\n\x7f\xc2\x9b" "31m");
  callEverything(hostile, false);
  const auto messages = logged();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [](const std::string &m) { return m.find("pwned") != std::string::npos; }))
      << "the string is logged, escaped";
  expectSafeLog(messages);
  // The string is a valid name: alice's finger took it and then "renamed".
  EXPECT_EQ(list("alice"), Names{"renamed"});
  expectStillAnswers();
}

}  // namespace
}  // namespace zyl::test
