// Whether the reset and the finger store say what is true, on a real bus and
// with the library's own on-host databases ("/usr/ZYL_<user>"):
// - a reset under the mounts of the shipped unit (a read-only /usr/share,
//   the data root a writable bind mount of itself), with /usr full, with
//   thousands of users and a descriptor limit, with user folders and a data
//   root the store refuses, with a folder mounted inside a user folder or
//   on one;
// - a data root moved elsewhere through a symbolic link: followed when only
//   root could have made the link, refused otherwise;
// - what the store refuses or skips is logged as a warning, once;
// - a save whose folder cannot be synced, or that finds the disk full, is
//   not reported as stored and leaves nothing behind.
// A reset's answer is checked against the databases themselves: which
// records are still in use, which files exist, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/finger_database.h"
#include "finger_db_files.h"
#include "service_workers_fixture.h"

namespace zyl::test {
namespace {

namespace fs = std::filesystem;
namespace db = zyl::device::fingerdb;
using Names = std::vector<std::string>;

constexpr uid_t kNobody = 65534;
// The data root as the service sees it, without the final "/".
const std::string kRoot = std::string(kDataRoot).substr(0, std::string(kDataRoot).size() - 1);
const std::string kModes = "/usr/share/vyx-authentication/modes";
const std::string kZq = kModes + "/zq3300";
// What a reset leaves in the folder of a user whose database it could not
// clear.
const std::string kNotClearedMark = ".database-not-cleared";
const Status kResetDone{"", 0, ""};
const Status kResetFailed{"", 1, ""};

std::string largeSensor(const std::vector<std::string> &prints) {
  return "device vid1:0x1024\n" + scenarioImages(prints);
}
std::string threePrints() { return largeSensor({"fvc2004_102_1.pgm", "fvc2004_102_2.pgm", "fvc2004_102_1.pgm"}); }

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

Names namesIn(const fs::path &dir) {
  Names names;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(dir, ignored)) names.push_back(entry.path().filename().string());
  return sorted(names);
}

void writeFile(const fs::path &path, const std::string &content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// Sets a file's access time far back: any later read moves it.
void ageAccessTime(const fs::path &path) {
  const timespec times[2] = {{1, 0}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Every entry under `top` (and `top` itself, as ".") as lstat finds it,
// links never followed: type and mode, owner, a file's size and a digest of
// its bytes (read without moving its access time), a link's target, and
// with `accessTimes` a file's access time, which moves when anyone reads it.
using Tree = std::map<std::string, std::string>;
Tree snapshot(const fs::path &top, bool accessTimes = false) {
  Tree tree;
  const std::function<void(const fs::path &, const std::string &)> visit = [&](const fs::path &path,
                                                                               const std::string &name) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::ostringstream out;
    out << "mode " << std::oct << st.st_mode << std::dec << " owner " << st.st_uid << ":" << st.st_gid;
    if (S_ISREG(st.st_mode)) {
      std::string bytes;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
      if (fd >= 0) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
        ::close(fd);
      }
      out << " " << bytes.size() << " bytes, digest " << std::hash<std::string>{}(bytes);
      if (accessTimes) out << ", atime " << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
    } else if (S_ISLNK(st.st_mode)) {
      std::error_code ignored;
      out << " -> " << fs::read_symlink(path, ignored).string();
    }
    tree[name] = out.str();
    if (S_ISDIR(st.st_mode))
      for (const std::string &child : namesIn(path)) visit(path / child, name == "." ? child : name + "/" + child);
  };
  visit(top, ".");
  return tree;
}

// The mount options (the per-mount ones, such as "ro,relatime") of the
// mount that process `pid` sees at `mountPoint`; empty when there is none.
std::string mountOptions(pid_t pid, const std::string &mountPoint) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/mountinfo");
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    fields >> id >> parent >> device >> root >> point >> options;
    if (point == mountPoint) found = options;  // a later mount covers an earlier one
  }
  return found;
}

// "Max open files" of process `pid`: its soft and hard limit.
std::string openFilesLimit(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::strlen("Max open files")));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  return {};
}

class StoreTruth : public ServiceWorkersTest {
 protected:
  // ---- the library's on-host databases
  fs::path databaseFile(const std::string &user) { return bus().hostPath("/usr/ZYL_" + user, instance_); }

  // Writes `user`'s on-host database with one enrolled record per finger
  // name, as the library's own enrolment leaves it.
  void writeDatabase(const std::string &user, const Names &fingers) {
    fs::create_directories(databaseFile(user).parent_path());
    ASSERT_EQ(writeFingerDatabase(databaseFile(user).string(), fingers), 0) << user;
  }

  // The library's files in /usr: databases and the temporary files it
  // writes them through (".ZYL_<user>.<pid>.<n>").
  Names databaseFiles() {
    Names out;
    for (const std::string &name : namesIn(bus().hostPath("/usr", instance_)))
      if (name.rfind("ZYL_", 0) == 0 || name.rfind(".ZYL_", 0) == 0) out.push_back(name);
    return out;
  }

  // What `user`'s on-host database holds (fingersInDatabase).
  Names enrolledIn(const std::string &user) { return fingersInDatabase(databaseFile(user).string()); }

  // ---- calls
  Status reset() {
    bus().callVoid("resetDevice", {"0"});
    return next("restStatus");
  }
  std::vector<Status> enrol(const std::string &user, const std::string &finger) {
    bus().callVoid("enroll", {gvariantString(user), gvariantString(finger)});
    return enrolmentSignals();
  }
  // The signals of an enrolment whose captures all passed and whose save
  // then failed.
  static std::vector<Status> failedAtTheSave(const QString &user) {
    std::vector<Status> out;
    for (int p : {0, 30, 60, 90}) out.push_back({user, 2, progressMessage(p)});
    out.push_back({user, 1, kEnrollFailed});
    return out;
  }

  // ---- the log
  // The raw datagrams (priority first) of this instance that hold
  // `fragment`. A path may be spelt with a doubled "/" (a folder name joined
  // to a path that ends in one): it is still the same path, so lines are
  // compared with every "//" made "/".
  Names datagrams(const std::string &fragment) {
    const std::string tag = "[" + std::to_string(bus().pid(instance_)) + "]: ";
    Names out;
    for (const std::string &line : bus().syslog().raw()) {
      std::string plain = line;
      for (std::size_t at; (at = plain.find("//")) != std::string::npos;) plain.erase(at, 1);
      if (plain.find(tag) != std::string::npos && plain.find(fragment) != std::string::npos) out.push_back(plain);
    }
    return out;
  }
  bool loggedBoth(const std::string &a, const std::string &b) {
    for (const auto &line : logged())
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
  }
  // How many warnings (LOG_USER | LOG_WARNING) holding both fragments were
  // logged.
  int warnings(const std::string &a, const std::string &b) {
    int count = 0;
    for (const std::string &line : datagrams(a))
      if (line.rfind("<12>", 0) == 0 && line.find(b) != std::string::npos) ++count;
    return count;
  }
  bool warned(const std::string &a, const std::string &b) { return warnings(a, b) > 0; }
};

// ---------------------------------------------------------------- the unit's mounts

using ResetTruth = StoreTruth;

TEST_F(ResetTruth, UnderTheUnitsMountsACompleteResetEmptiesTheDataRootAndAnswersDone) {
  writeDatabase("alice", {"thumb", "index"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("bob", "bob_01_index");
  StartOptions options;
  options.inNamespace = unitMountLayout();
  startWith(bus().scannerEnv("device vid1:0x1024\n"), options);
  // The service sees the unit's layout: the folder holding the data root is
  // read-only, the data root a writable mount of its own.
  ASSERT_EQ(mountOptions(bus().pid(instance_), "/usr/share").substr(0, 3), "ro,");
  ASSERT_EQ(mountOptions(bus().pid(instance_), kRoot).substr(0, 3), "rw,");

  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_TRUE(fs::is_directory(dataRoot())) << "a mount point stays";
  EXPECT_EQ(namesIn(dataRoot()), Names{}) << "and is emptied";
  EXPECT_EQ(enrolledIn("alice"), Names{}) << "alice's records are freed";
  EXPECT_EQ(enrolledIn("bob"), Names{"(no database)"}) << "none is created";
}

// ---------------------------------------------------------------- whom a reset clears

// A user folder or data root that the store refuses to use; its users'
// databases are cleared all the same.
struct RefusedFolder {
  const char *name;
  std::function<void(ServiceHarness &)> make;
  std::string startupReason;  // on standard error at start-up, when the data root is the one refused
};

void PrintTo(const RefusedFolder &c, std::ostream *out) { *out << c.name; }

const RefusedFolder kRefusedFolders[] = {
    {"UserFolderOfAnotherAccount",
     [](ServiceHarness &bus) { ASSERT_EQ(::chown(bus.hostPath(kRoot + "/alice").c_str(), kNobody, kNobody), 0); },
     ""},
    {"UserFolderWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kRoot + "/alice").c_str(), 0777); },
     ""},
    {"DataRootWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kRoot).c_str(), 0777); },
     "writable by others (mode 0777)"},
};

class ResetOfRefusedFolders : public StoreTruth, public ::testing::WithParamInterface<RefusedFolder> {};

TEST_P(ResetOfRefusedFolders, ClearEveryUsersDatabaseAndRemoveEverything) {
  const RefusedFolder &c = GetParam();
  writeDatabase("alice", {"thumb", "index"});
  writeDatabase("bob", {"ring"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("alice", "alice_02_index");
  storeFinger("bob", "bob_01_ring");
  c.make(bus());
  start("device vid1:0x1024\n");
  if (!c.startupReason.empty()) {
    // Written before the service takes its name.
    EXPECT_TRUE(bus().waitForServiceOutput(instance_, "cannot be used"));
    const std::string output = bus().serviceOutput(instance_);
    EXPECT_NE(output.find("cannot be used: " + kRoot), std::string::npos) << output;
    EXPECT_NE(output.find(c.startupReason), std::string::npos) << output;
  }

  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_EQ(enrolledIn("bob"), Names{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot()))) << ::testing::PrintToString(snapshot(dataRoot()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetOfRefusedFolders, ::testing::ValuesIn(kRefusedFolders),
                         [](const ::testing::TestParamInfo<RefusedFolder> &info) { return info.param.name; });

TEST_F(ResetTruth, EveryEntryInTheDataRootNamesAUserAndNothingDeeperDoes) {
  // Users: alice (a database with fingers), carol (none), a name too long
  // for the library's database names, eve (a file in the data root) and
  // frank (a link in a user folder's place, to a folder outside). Not a
  // user: a folder inside alice's, whose database must stay as it is.
  const std::string longName(200, 'x');
  writeDatabase("alice", {"thumb"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("carol", "carol_01_thumb");
  storeFinger(longName, longName + "_01_thumb");
  writeFile(dataRoot() / "eve", std::string(kFingerFileSize, 'e'), 0644);
  makeFolders(bus().hostPath("/opt/outside/frank"));
  writeFile(bus().hostPath("/opt/outside/frank/frank_01_thumb"), std::string(kFingerFileSize, 'f'), 0644);
  fs::create_symlink("/opt/outside/frank", dataRoot() / "frank");
  makeFolders(userDir("alice") / "sub");
  for (const char *user : {"eve", "frank"}) writeDatabase(user, {"thumb"});
  writeDatabase("sub", {"kept"});
  const std::string subBytes = readFileBytes(databaseFile("sub"));
  const Tree outside = snapshot(bus().hostPath("/opt/outside"));
  start("device vid1:0x1024\n");

  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  for (const char *user : {"alice", "eve", "frank"}) EXPECT_EQ(enrolledIn(user), Names{}) << user << diagnostics();
  EXPECT_EQ(enrolledIn("carol"), Names{"(no database)"}) << "a user without a database counts as cleared";
  EXPECT_EQ(enrolledIn("sub"), Names{"kept"});
  EXPECT_TRUE(readFileBytes(databaseFile("sub")) == subBytes) << "a folder deeper down names nobody";
  EXPECT_EQ(databaseFiles(), (Names{"ZYL_alice", "ZYL_eve", "ZYL_frank", "ZYL_sub"})) << "no database was made";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
  EXPECT_EQ(snapshot(bus().hostPath("/opt/outside")), outside) << "the link was removed, not followed";
}

// ---------------------------------------------------------------- failures

TEST_F(ResetTruth, ADatabaseThatCannotBeClearedKeepsItsUserNamedUntilALaterResetClearsIt) {
  // /usr on a file system of its own, full: the library cannot write the
  // cleared database beside the old one (-233) and keeps the old one.
  // Alice, bob and dave (a link in a user folder's place) have databases;
  // carol has none.
  bus().limitSpace(0, 16ull << 20);
  bus().writeUserDatabase({"alice"});
  writeDatabase("alice", {"thumb", "index"});
  writeDatabase("bob", {"ring"});
  writeDatabase("dave", {"little"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("bob", "bob_01_ring");
  storeFinger("carol", "carol_01_ring");
  makeFolders(bus().hostPath("/opt/outside/dave"));
  writeFile(bus().hostPath("/opt/outside/dave/dave_01_little"), std::string(kFingerFileSize, 'd'), 0644);
  fs::create_symlink("/opt/outside/dave", dataRoot() / "dave");
  const Tree outside = snapshot(bus().hostPath("/opt/outside"));
  std::map<std::string, std::string> databases;
  for (const char *user : {"alice", "bob", "dave"}) databases[user] = readFileBytes(databaseFile(user));
  const std::string scanner = threePrints();
  start(scanner);
  ASSERT_LT(bus().fillSpace(instance_, 1 << 20), db::kPlainSize);
  const Names kept = {"alice", "bob", "dave"};
  const auto expectKept = [&] {
    EXPECT_EQ(namesIn(dataRoot()), kept) << "carol's folder went";
    for (const std::string &user : kept) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(userDir(user)))) << user;
      EXPECT_EQ(filesOf(user), Names{kNotClearedMark}) << user << ": the stored fingers are gone all the same";
    }
    EXPECT_EQ(enrolledIn("alice"), (Names{"thumb", "index"}));
    EXPECT_EQ(enrolledIn("bob"), (Names{"ring"}));
    EXPECT_EQ(enrolledIn("dave"), (Names{"little"}));
    for (const auto &[user, bytes] : databases)
      EXPECT_TRUE(readFileBytes(databaseFile(user)) == bytes) << user << "'s database changed";
    EXPECT_EQ(databaseFiles(), (Names{"ZYL_alice", "ZYL_bob", "ZYL_dave"})) << "nothing half-written left";
    EXPECT_EQ(snapshot(bus().hostPath("/opt/outside")), outside) << "the link was replaced, never followed";
  };

  // Each failing reset does all the rest and keeps a record of each user
  // it could not clear: his folder, emptied but for a mark (dave's link
  // becomes such a folder). A second one while the disk is still full
  // answers failure again, and the log names each user and folder again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("failing reset " + std::to_string(round));
    EXPECT_EQ(reset(), kResetFailed) << diagnostics();
    expectKept();
    for (const std::string &user : kept) {
      EXPECT_EQ(warnings("userId " + user + " is not cleared", "-233"), round) << diagnostics();
      EXPECT_EQ(warnings("kept: " + kRoot + "/" + user + ": ", "not cleared"), round) << diagnostics();
    }
  }

  // The framework goes on: alice enrols a finger (it fits the space left)
  // and deletes it, then deletes all her fingers. Her record stays.
  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(enrol("alice", "middle"), enrolled("alice")) << diagnostics();
  EXPECT_EQ(list("alice"), Names{"middle"});
  remove("alice", "middle");
  EXPECT_EQ(filesOf("alice"), Names{kNotClearedMark});
  storeFinger("alice", "alice_01_thumb");
  removeAll("alice");
  EXPECT_EQ(filesOf("alice"), Names{kNotClearedMark});

  // A restart changes nothing of that: the folders are the record.
  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv(scanner));
  expectKept();

  // The administrator frees the disk and resets again: now every database
  // is cleared and nothing is left.
  ASSERT_GT(bus().freeSpace(instance_), 2 * db::kPlainSize);
  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  for (const std::string &user : kept) EXPECT_EQ(enrolledIn(user), Names{}) << user << diagnostics();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
  EXPECT_EQ(snapshot(bus().hostPath("/opt/outside")), outside);
}

TEST_F(ResetTruth, DatabasesThatCannotBeFlushedKeepTheirUsersNamed) {
  // The library's rewrite of alice's database is not on disk until /usr
  // is, and /usr cannot be flushed (an I/O error): a crash could bring her
  // fingers back. Carol has no database, so nothing of hers was written.
  writeDatabase("alice", {"thumb"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("carol", "carol_01_thumb");
  const fs::path record = bus().root() / "failed-syncs";
  std::vector<std::string> env = withPreload(bus().scannerEnv("device vid1:0x1024\n"), ZYL_DIR_SYNC_FAIL_PRELOAD);
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC=/usr");
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC_ONLY=1");
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC_RECORD=" + record.string());
  startWith(env);

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  EXPECT_NE(readFileBytes(record).find("/usr\n"), std::string::npos) << "the sync of /usr failed";
  EXPECT_EQ(namesIn(dataRoot()), Names{"alice"}) << "carol's folder went";
  EXPECT_EQ(filesOf("alice"), Names{kNotClearedMark});
  EXPECT_TRUE(warned("the databases in /usr cannot be flushed", "stay named")) << diagnostics();

  // Once /usr can be flushed again, a reset is done.
  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
}

// ---------------------------------------------------------------- thousands of users

// 5000 user folders and a descriptor limit of 1024, systemd's default soft
// limit: a walk that kept a descriptor or two per user would run out.
class ResetUnderDescriptorLimit : public StoreTruth {
 protected:
  static constexpr int kUsers = 5000;
  static std::string user(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%04d", i);
    return name;
  }
  // The first, the middle and the last user in sorted order.
  static Names spread() { return {user(0), user(kUsers / 2), user(kUsers - 1)}; }
  static StartOptions limited() {
    StartOptions options;
    options.openFiles = 1024;
    return options;
  }
  void plantUsers() {
    for (int i = 0; i < kUsers; ++i) makeFolders(userDir(user(i)));
  }
  void expectLimited() { EXPECT_EQ(openFilesLimit(bus().pid(instance_)), "1024 1024"); }
};

TEST_F(ResetUnderDescriptorLimit, StartUpRemovesEveryUnfinishedSave) {
  plantUsers();
  for (int i = 0; i < kUsers; ++i) writeFile(userDir(user(i)) / ".saving-Ab12Cd", std::string(100, 'x'), 0600);
  std::map<std::string, std::string> fingers;
  for (const std::string &u : spread()) {
    fingers[u] = std::string(kFingerFileSize, u.back());
    storeFinger(u, u + "_01_thumb", fingers[u]);
  }
  startWith(bus().scannerEnv(""), limited());
  expectLimited();

  const auto savesLeft = [&] {
    int left = 0;
    for (int i = 0; i < kUsers; ++i) left += fs::exists(userDir(user(i)) / ".saving-Ab12Cd") ? 1 : 0;
    return left;
  };
  EXPECT_TRUE(waitUntil([&] { return savesLeft() == 0; })) << savesLeft() << " of " << kUsers << " left";
  for (const auto &[u, bytes] : fingers) {
    EXPECT_EQ(filesOf(u), Names{u + "_01_thumb"});
    EXPECT_TRUE(readFileBytes(userDir(u) / (u + "_01_thumb")) == bytes) << u;
  }
}

TEST_F(ResetUnderDescriptorLimit, ResetClearsEveryUser) {
  plantUsers();
  for (const std::string &u : spread()) {
    writeDatabase(u, {"thumb", "index"});
    storeFinger(u, u + "_01_thumb");
  }
  startWith(bus().scannerEnv("device vid1:0x1024\n"), limited());
  expectLimited();

  EXPECT_EQ(reset(), kResetDone) << diagnostics().substr(0, 20000);
  for (const std::string &u : spread()) EXPECT_EQ(enrolledIn(u), Names{}) << u;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
  EXPECT_EQ(databaseFiles(), (Names{"ZYL_" + user(0), "ZYL_" + user(kUsers / 2), "ZYL_" + user(kUsers - 1)}))
      << "no database was made";
}

// ---------------------------------------------------------------- a moved data root

// The data root (or a folder above it) moved to "/opt/store/<name>", with
// a symbolic link in its place. Alice has a finger there, the framework
// knows her, and her on-host database holds a finger.
class DataRootLink : public StoreTruth {
 protected:
  static std::string targetOf(const std::string &linkPath) {
    return "/opt/store/" + fs::path(linkPath).filename().string();
  }
  // The data root as the service reaches it through the link.
  static std::string dataRootThrough(const std::string &linkPath) {
    return targetOf(linkPath) + kRoot.substr(linkPath.size());
  }
  void plantLinked(const std::string &linkPath) {
    bus().writeUserDatabase({"alice"});
    writeDatabase("alice", {"thumb"});
    storeFinger("alice", "alice_01_old");
    makeFolders(bus().hostPath("/opt/store"));
    fs::rename(bus().hostPath(linkPath), bus().hostPath(targetOf(linkPath)));
    fs::create_symlink(targetOf(linkPath), bus().hostPath(linkPath));
  }
  fs::path linkedDataRoot(const std::string &linkPath) { return bus().hostPath(dataRootThrough(linkPath)); }
};

struct FollowedLink {
  const char *name;
  std::string linkPath;
};
void PrintTo(const FollowedLink &c, std::ostream *out) { *out << c.name; }

class FollowedDataRootLink : public DataRootLink, public ::testing::WithParamInterface<FollowedLink> {};

TEST_P(FollowedDataRootLink, ServesTheFingersWhereItLeadsAndTheResetEmptiesThem) {
  // The link is root's, in a folder only root can change, and leads to a
  // folder of root's that no one else can write: an administrator's move.
  const FollowedLink &c = GetParam();
  plantLinked(c.linkPath);
  const fs::path root = linkedDataRoot(c.linkPath);
  start(largeSensor({"fvc2004_102_1.pgm", "fvc2004_102_2.pgm", "fvc2004_102_1.pgm", "fvc2004_102_2.pgm"}));

  EXPECT_EQ(list("alice"), Names{"old"}) << diagnostics();
  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(enrol("alice", "thumb"), enrolled("alice")) << diagnostics();
  EXPECT_EQ(namesIn(root / "alice"), (Names{"alice_01_old", "alice_02_thumb"})) << "saved where the link leads";
  EXPECT_EQ(sorted(list("alice")), (Names{"old", "thumb"}));
  claim();
  EXPECT_EQ(verify("alice"), (Status{"alice", 0, ""})) << diagnostics();

  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_TRUE(fs::is_symlink(bus().hostPath(c.linkPath))) << "the link stays";
  std::error_code noLink;
  EXPECT_EQ(fs::read_symlink(bus().hostPath(c.linkPath), noLink).string(), targetOf(c.linkPath));
  EXPECT_TRUE(fs::is_directory(bus().hostPath(targetOf(c.linkPath)))) << "the folder it leads to stays";
  EXPECT_TRUE(!fs::exists(fs::symlink_status(root)) || namesIn(root).empty())
      << "everything stored there is gone: " << ::testing::PrintToString(snapshot(root));
}

INSTANTIATE_TEST_SUITE_P(Links, FollowedDataRootLink,
                         ::testing::Values(FollowedLink{"DataRootIsALink", kRoot},
                                           FollowedLink{"FolderAboveIsALink", kModes}),
                         [](const ::testing::TestParamInfo<FollowedLink> &info) { return info.param.name; });

// A link in the data root's place that someone other than root could have
// made or changed, or that leads to a folder others may write.
struct RefusedLink {
  const char *name;
  std::function<void(ServiceHarness &)> make;  // after the link is made
  std::string refusedPath;                     // as logged; empty: the link or its target
  std::string reason;
};
void PrintTo(const RefusedLink &c, std::ostream *out) { *out << c.name; }

const RefusedLink kRefusedLinks[] = {
    {"LinkOfAnotherAccount",
     [](ServiceHarness &bus) { ASSERT_EQ(::lchown(bus.hostPath(kRoot).c_str(), kNobody, kNobody), 0); }, kRoot,
     "a symbolic link"},
    {"LinkInAFolderOfAnotherAccount",
     [](ServiceHarness &bus) { ASSERT_EQ(::chown(bus.hostPath(kZq).c_str(), kNobody, kNobody), 0); }, kZq,
     "owned by uid 65534"},
    {"LinkInAFolderWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kZq).c_str(), 0777); }, kZq,
     "writable by others (mode 0777)"},
    {"LinkToAFolderWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath("/opt/store/data").c_str(), 0777); },
     "", "writable by others (mode 0777)"},
    // A sticky folder keeps others from removing root's link, not from
    // giving it a second name of their own (hard links of a link, where the
    // kernel does not forbid them): only a folder root alone may write will
    // do, and only a link with one name.
    {"LinkInAStickyFolderWritableByAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kZq).c_str(), 01777); }, kRoot,
     "a symbolic link in a folder writable by others (mode 1777)"},
    {"LinkWithASecondName",
     [](ServiceHarness &bus) {
       ASSERT_EQ(::linkat(AT_FDCWD, bus.hostPath(kRoot).c_str(), AT_FDCWD, bus.hostPath(kZq + "/second").c_str(), 0), 0);
     },
     kRoot, "a symbolic link with 2 names (hard links)"},
};

class RefusedDataRootLink : public DataRootLink, public ::testing::WithParamInterface<RefusedLink> {};

TEST_P(RefusedDataRootLink, NothingIsReadRemovedOrClearedThroughIt) {
  const RefusedLink &c = GetParam();
  plantLinked(kRoot);
  c.make(bus());
  ageAccessTime(linkedDataRoot(kRoot) / "alice" / "alice_01_old");
  const Tree before = snapshot(bus().hostPath("/opt/store"), true);
  const Tree linkBefore = snapshot(bus().hostPath(kRoot));
  const std::string databaseBefore = readFileBytes(databaseFile("alice"));
  const fs::path trace = bus().root() / "trace.txt";
  start(threePrints(), trace);

  // Said at start-up, before the service takes its name, with the reason.
  EXPECT_TRUE(bus().waitForServiceOutput(instance_, "cannot be used"));
  const std::string output = bus().serviceOutput(instance_);
  EXPECT_NE(output.find("cannot be used: " + c.refusedPath), std::string::npos) << output;
  EXPECT_NE(output.find(c.reason), std::string::npos) << output;

  EXPECT_EQ(list("alice"), Names{});
  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(verify("alice"), (Status{"alice", 1, ""}));
  claim();
  const std::vector<Status> enrolment = enrol("alice", "thumb");
  EXPECT_EQ(enrolment.back(), (Status{"alice", 1, kEnrollFailed}));
  rename("alice", "old", "renamed");
  remove("alice", "old");
  removeAll("alice");
  EXPECT_EQ(reset(), kResetFailed) << diagnostics();

  EXPECT_EQ(snapshot(bus().hostPath("/opt/store"), true), before) << "neither read, written nor removed";
  EXPECT_EQ(snapshot(bus().hostPath(kRoot)), linkBefore) << "the link stays as it was";
  EXPECT_TRUE(readFileBytes(databaseFile("alice")) == databaseBefore) << "alice's database was not cleared";
  EXPECT_EQ(enrolledIn("alice"), Names{"thumb"});
  EXPECT_TRUE(warned("not used: " + c.refusedPath, c.reason)) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Links, RefusedDataRootLink, ::testing::ValuesIn(kRefusedLinks),
                         [](const ::testing::TestParamInfo<RefusedLink> &info) { return info.param.name; });

// A link in the data root's place that leads back to the folder holding it
// or above, spelt in any way: the folders beside the store (firmware,
// another mode) would look like users. Root made it, in a folder only root
// may write, so only where it leads tells it apart.
struct AncestorLink {
  const char *name;
  std::string target;
};
void PrintTo(const AncestorLink &c, std::ostream *out) { *out << c.name; }

class AncestorDataRootLink : public StoreTruth, public ::testing::WithParamInterface<AncestorLink> {};

TEST_P(AncestorDataRootLink, IsRefusedAndNothingBesideTheStoreIsTouched) {
  const AncestorLink &c = GetParam();
  bus().writeUserDatabase({"alice", "zq3300", "firmware"});
  makeFolders(bus().hostPath(kZq + "/firmware"));
  writeFile(bus().hostPath(kZq + "/firmware/zq3300_01_image"), std::string(kFingerFileSize, 'w'), 0600);
  makeFolders(bus().hostPath(kModes + "/other/data"));
  writeFile(bus().hostPath(kModes + "/other/data/settings"), "another mode's\n", 0644);
  for (const char *name : {"firmware", "zq3300", "other"}) writeDatabase(name, {"thumb"});
  fs::create_symlink(c.target, bus().hostPath(kRoot));
  ageAccessTime(bus().hostPath(kZq + "/firmware/zq3300_01_image"));
  const Tree before = snapshot(bus().hostPath(kModes), true);
  std::map<std::string, std::string> databases;
  for (const char *name : {"firmware", "zq3300", "other"}) databases[name] = readFileBytes(databaseFile(name));
  start(threePrints());

  EXPECT_TRUE(bus().waitForServiceOutput(instance_, "cannot be used"));
  const std::string output = bus().serviceOutput(instance_);
  EXPECT_NE(output.find("cannot be used: " + kRoot + ": a symbolic link to the folder it lies in or one above it"),
            std::string::npos)
      << output;
  for (const char *user : {"firmware", "zq3300", "other"}) EXPECT_EQ(list(user), Names{}) << user;
  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(enrol("alice", "thumb").back(), (Status{"alice", 1, kEnrollFailed}));
  removeAll("firmware");
  EXPECT_EQ(reset(), kResetFailed) << diagnostics();

  EXPECT_EQ(snapshot(bus().hostPath(kModes), true), before) << "neither read, written nor removed; the link stays";
  for (const auto &[name, bytes] : databases)
    EXPECT_TRUE(readFileBytes(databaseFile(name)) == bytes) << name << "'s database was cleared";
  EXPECT_TRUE(warned("not used: " + kRoot + ": ", "a symbolic link to the folder it lies in or one above it"))
      << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Links, AncestorDataRootLink,
                         ::testing::Values(AncestorLink{"ToItsOwnFolderRelative", "../zq3300"},
                                           AncestorLink{"ToTheModesFolderAbsolute", kModes}),
                         [](const ::testing::TestParamInfo<AncestorLink> &info) { return info.param.name; });

// ---------------------------------------------------------------- a folder mounted inside

// A folder of elsewhere mounted on "alice/mnt" inside the service's
// namespace: from another file system ("/opt"), or from the data root's own
// ("/usr", so the device number is the same on both sides).
struct MountedFolder {
  const char *name;
  std::string source;
};
void PrintTo(const MountedFolder &c, std::ostream *out) { *out << c.name; }

class MountInsideUserFolder : public StoreTruth, public ::testing::WithParamInterface<MountedFolder> {};

TEST_P(MountInsideUserFolder, IsLeftInPlaceWithEverythingInIt) {
  const MountedFolder &c = GetParam();
  bus().writeUserDatabase({"alice", "bob"});
  writeDatabase("alice", {"thumb"});
  writeDatabase("bob", {"index"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("alice", "alice_02_index");
  makeFolders(userDir("alice") / "mnt");
  storeFinger("bob", "bob_01_index");
  const fs::path source = bus().hostPath(c.source);
  makeFolders(source / "sub");
  writeFile(source / "keep", "not the store's\n", 0644);
  writeFile(source / "alice_03_ring", std::string(kFingerFileSize, 'r'), 0644);
  writeFile(source / "sub" / "deep", "deeper\n", 0600);
  const Tree outside = snapshot(source);
  const std::string mountPoint = kRoot + "/alice/mnt";
  StartOptions options;
  options.inNamespace = "mount --bind " + c.source + " " + mountPoint + "\n";
  startWith(bus().scannerEnv("device vid1:0x1024\n"), options);

  removeAll("alice");
  EXPECT_EQ(snapshot(source), outside) << "nothing under the mounted folder changed";
  EXPECT_EQ(filesOf("alice"), Names{"mnt"}) << "the rest of alice's files are gone";
  EXPECT_TRUE(loggedLine("left in place: " + mountPoint)) << diagnostics();
  EXPECT_EQ(filesOf("bob"), Names{"bob_01_index"});

  EXPECT_EQ(reset(), kResetFailed) << "a reset that leaves a folder is not done\n" << diagnostics();
  EXPECT_EQ(snapshot(source), outside) << "nothing under the mounted folder changed";
  EXPECT_EQ(filesOf("alice"), Names{"mnt"});
  EXPECT_EQ(namesIn(dataRoot()), Names{"alice"}) << "everything else is gone";
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_EQ(enrolledIn("bob"), Names{});
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountInsideUserFolder,
                         ::testing::Values(MountedFolder{"FromAnotherFileSystem", "/opt/outside"},
                                           MountedFolder{"FromTheSameFileSystem", "/usr/outside"}),
                         [](const ::testing::TestParamInfo<MountedFolder> &info) { return info.param.name; });

// Another file system mounted on a user folder itself (a tmpfs, inside the
// service's namespace), of any owner and mode. It cannot be removed nor
// replaced by a record, and it names its user as long as it is mounted: so
// his database is cleared, and the folder stays with everything in it.
struct MountedUserFolderCase {
  const char *name;
  std::string options;  // the tmpfs's mount options: its root's owner and mode
};
void PrintTo(const MountedUserFolderCase &c, std::ostream *out) { *out << c.name; }

class MountOnUserFolder : public StoreTruth, public ::testing::WithParamInterface<MountedUserFolderCase> {};

TEST_P(MountOnUserFolder, NamesItsUserWhoseDatabaseIsClearedAndStaysWithEverythingInIt) {
  const MountedUserFolderCase &c = GetParam();
  bus().writeUserDatabase({"alice", "bob"});
  writeDatabase("alice", {"thumb"});
  writeDatabase("bob", {"ring", "index"});
  storeFinger("alice", "alice_01_thumb");
  makeFolders(userDir("bob"));
  const std::string mountPoint = kRoot + "/bob";
  // Bob's finger and a file not the store's on the tmpfs, made there
  // after it is mounted (it hides the folder's own content).
  const std::string finger = mountPoint + "/bob_01_ring";
  StartOptions options;
  options.inNamespace = "mount -t tmpfs -o " + c.options + " zyl-test " + mountPoint + "\n" +
                        "head -c " + std::to_string(kFingerFileSize) + " /dev/zero > " + finger + "\n" +
                        "chmod 0644 " + finger + "\n" +
                        "echo 'not the store' > " + mountPoint + "/keep\n";
  startWith(bus().scannerEnv("device vid1:0x1024\n"), options);
  // The tmpfs is there only in the service's namespace: seen through its
  // root.
  const pid_t pid = bus().pid(instance_);
  const fs::path inside = "/proc/" + std::to_string(pid) + "/root" + mountPoint;
  ASSERT_NE(mountOptions(pid, mountPoint), "") << "no mount on bob's folder";
  const Tree mounted = snapshot(inside);
  ASSERT_EQ(mounted.count("keep"), 1u) << ::testing::PrintToString(mounted);

  EXPECT_EQ(reset(), kResetFailed) << "a reset that leaves a folder is not done\n" << diagnostics();
  EXPECT_EQ(enrolledIn("bob"), Names{}) << "the mounted folder names bob\n" << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_TRUE(loggedLine("no record: " + mountPoint + ": another file system is mounted there")) << diagnostics();
  EXPECT_NE(mountOptions(pid, mountPoint), "") << "the mount stays";
  EXPECT_EQ(snapshot(inside), mounted) << "nothing on the mounted file system changed";
  EXPECT_EQ(namesIn(dataRoot()), Names{"bob"}) << "everything else is gone";
  const std::vector<std::string> lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("reset not complete: 2 users cleared, 0 kept, 0 not cleared and without a record; "),
            std::string::npos)
      << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountOnUserFolder,
                         ::testing::Values(MountedUserFolderCase{"OfTheService", "mode=0700,uid=0,gid=0"},
                                           MountedUserFolderCase{"OpenToAll", "mode=1777,uid=0,gid=0"},
                                           MountedUserFolderCase{"OfAnotherAccount",
                                                                 "mode=0700,uid=65534,gid=65534"},
                                           MountedUserFolderCase{"OfAnotherAccountReadableByAll",
                                                                 "mode=0755,uid=65534,gid=65534"}),
                         [](const ::testing::TestParamInfo<MountedUserFolderCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- warnings

using StoreWarnings = StoreTruth;

TEST_F(StoreWarnings, EveryRefusedFolderAndSkippedFileIsLoggedOnceAsAWarningWithItsReason) {
  bus().writeUserDatabase({"alice", "bob", "carol", "dave"});
  makeFolders(bus().hostPath("/opt/outside"));
  writeFile(bus().hostPath("/opt/outside/linked"), std::string(kFingerFileSize, 'l'), 0644);
  // Alice's folder: one finger, and files named like fingers that are not.
  storeFinger("alice", "alice_01_thumb");
  writeFile(userDir("alice") / "alice_02_short", "0123456789", 0644);
  storeFinger("alice", "alice_03_theirs");
  ASSERT_EQ(::chown((userDir("alice") / "alice_03_theirs").c_str(), kNobody, kNobody), 0);
  fs::create_symlink("/opt/outside/linked", userDir("alice") / "alice_04_link");
  writeFile(userDir("alice") / "alice_05_open", std::string(kFingerFileSize, 'o'), 0666);
  ASSERT_EQ(::link(bus().hostPath("/opt/outside/linked").c_str(), (userDir("alice") / "alice_06_hard").c_str()), 0);
  ASSERT_EQ(::mkfifo((userDir("alice") / "alice_07_fifo").c_str(), 0600), 0);
  // Folders the store does not use: bob's open to all, carol's a link of
  // another account, dave's another account's.
  storeFinger("bob", "bob_01_thumb");
  ::chmod(userDir("bob").c_str(), 0777);
  makeFolders(bus().hostPath("/opt/outside/carol"));
  fs::create_symlink("/opt/outside/carol", userDir("carol"));
  ASSERT_EQ(::lchown(userDir("carol").c_str(), kNobody, kNobody), 0);
  storeFinger("dave", "dave_01_thumb");
  ASSERT_EQ(::chown(userDir("dave").c_str(), kNobody, kNobody), 0);
  start(largeSensor({"fvc2004_103_1.pgm"}));

  for (int round = 0; round < 2; ++round)
    for (const char *user : {"alice", "bob", "carol", "dave"}) list(user);
  bus().callVoid("openDevice", {"0"});
  verify("alice");

  struct Expected {
    std::string line;     // "<what>: <path>: "
    std::string reason;   // a stable part of the reason
    bool whole = false;   // the reason begins with it
  };
  const std::string alice = kRoot + "/alice/";
  const std::vector<Expected> expected = {
      {"not a finger file: " + alice + "alice_02_short: ", "10 bytes, not 61440", true},
      {"not a finger file: " + alice + "alice_03_theirs: ", "owned by uid 65534"},
      {"not a finger file: " + alice + "alice_04_link: ", "a symbolic link", true},
      {"not a finger file: " + alice + "alice_05_open: ", "writable by others (mode 0666)"},
      {"not a finger file: " + alice + "alice_06_hard: ", ""},
      {"not a finger file: " + alice + "alice_07_fifo: ", ""},
      {"not used: " + kRoot + "/bob: ", "writable by others (mode 0777)"},
      {"not used: " + kRoot + "/carol: ", "a symbolic link", true},
      {"not used: " + kRoot + "/dave: ", "owned by uid 65534"},
  };
  bool explained = false;  // the log goes with the first failure only
  const auto log = [&] { return std::exchange(explained, true) ? std::string() : diagnostics(); };
  for (const Expected &e : expected) {
    const Names lines = datagrams(e.line);
    if (lines.size() != 1u) {
      ADD_FAILURE() << "not logged once: " << e.line << "\n" << ::testing::PrintToString(lines) << log();
      continue;
    }
    EXPECT_EQ(lines[0].substr(0, 4), "<12>") << "a warning: " << lines[0] << log();
    EXPECT_NE(lines[0].find(e.whole ? e.line + e.reason : e.reason), std::string::npos) << lines[0] << log();
    EXPECT_EQ(lines[0].find("not a folder"), std::string::npos) << lines[0] << log();
  }
  EXPECT_TRUE(datagrams("alice_01_thumb: ").empty()) << "the finger is not one of them";
  const Names listed = list("alice");
  EXPECT_NE(std::find(listed.begin(), listed.end(), "thumb"), listed.end()) << "alice's folder is used";
}

TEST_F(StoreWarnings, FindingsOfPathsThatDifferOnlyPastWhatALineShowsAreEachLoggedOnce) {
  // Two refused user folders whose paths differ only in their last byte,
  // far past what a log line shows of a path: each is its own finding.
  const std::string stem(250, 'u');
  bus().writeUserDatabase({stem + "1", stem + "2"});
  for (const char *last : {"1", "2"}) {
    makeFolders(userDir(stem + last));
    ::chmod(userDir(stem + last).c_str(), 0777);
  }
  start("");
  for (int round = 0; round < 3; ++round)
    for (const char *last : {"1", "2"}) EXPECT_EQ(list(stem + last), Names{});
  EXPECT_EQ(datagrams("not used: " + kRoot + "/" + stem.substr(0, 100)).size(), 2u) << diagnostics();
}

TEST_F(StoreWarnings, ALinksTargetIsEscapedAsEveryOtherText) {
  // The data root a link whose target, the link's own text, holds a
  // terminal's control sequence.
  makeFolders(bus().hostPath(kZq));
  fs::create_symlink("evil\x1b[2J\x1b]0;title\a/..", bus().hostPath(kRoot));
  start("");
  EXPECT_TRUE(bus().waitForServiceOutput(instance_, "cannot be used"));
  EXPECT_EQ(list("alice"), Names{});
  EXPECT_TRUE(warned("not used: " + kRoot + ": ", "a symbolic link to evil\\x1B[2J\\x1B]0;title\\x07/.."))
      << diagnostics();
  for (const std::string &line : datagrams(""))
    EXPECT_EQ(line.find_first_of("\x1b\a"), std::string::npos) << "a control character reached the log: " << line;
  const std::string output = bus().serviceOutput(instance_);
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << "nor standard error";
}

// ---------------------------------------------------------------- saves

// Whether alice has a finger stored already when the save fails.
struct SyncCase {
  const char *name;
  bool firstFinger;
  // Only the data root's own sync fails (it makes the new user folder
  // durable), not the user folder's after the rename.
  bool dataRootOnly = false;
};
void PrintTo(const SyncCase &c, std::ostream *out) { *out << c.name; }

class SaveTruth : public StoreTruth, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SaveTruth, ASaveWhoseFolderCannotBeSyncedIsNotReportedAsStoredAndLeavesNothing) {
  const SyncCase &c = GetParam();
  bus().writeUserDatabase({"alice"});
  const std::string old(kFingerFileSize, 'o');
  if (!c.firstFinger) storeFinger("alice", "alice_01_old", old);
  const fs::path record = bus().root() / "failed-syncs";
  std::vector<std::string> env = withPreload(bus().scannerEnv(threePrints()), ZYL_DIR_SYNC_FAIL_PRELOAD);
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC=" + kRoot);
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC_RECORD=" + record.string());
  if (c.dataRootOnly) env.push_back("ZYL_TEST_FAIL_DIR_SYNC_ONLY=1");
  startWith(env);

  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(enrol("alice", "thumb"), failedAtTheSave("alice")) << diagnostics();
  ASSERT_FALSE(readFileBytes(record).empty()) << "a folder's sync failed";
  if (c.dataRootOnly) {
    EXPECT_EQ(readFileBytes(record), kRoot + "\n") << "only the data root's";
  }
  if (c.firstFinger) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(userDir("alice")))) << ::testing::PrintToString(filesOf("alice"));
    EXPECT_EQ(list("alice"), Names{});
  } else {
    EXPECT_EQ(filesOf("alice"), Names{"alice_01_old"});
    EXPECT_TRUE(readFileBytes(userDir("alice") / "alice_01_old") == old);
    EXPECT_EQ(list("alice"), Names{"old"});
  }
}

INSTANTIATE_TEST_SUITE_P(Fingers, SaveTruth,
                         ::testing::Values(SyncCase{"FirstFinger", true}, SyncCase{"SecondFinger", false},
                                           SyncCase{"FirstFingerWhoseFolderIsNotDurable", true, true}),
                         [](const ::testing::TestParamInfo<SyncCase> &info) { return info.param.name; });

// ---------------------------------------------------------------- the record of a user not cleared

// Users whose on-host database a reset cannot clear because it is cut
// short (the library answers -231 and leaves it as it is); writing a whole
// database in its place is the repair.
class ResetRecord : public StoreTruth {
 protected:
  void writeShortDatabase(const std::string &user) {
    fs::create_directories(databaseFile(user).parent_path());
    writeFile(databaseFile(user), "short", 0600);
  }
  // The entry of `user` is a record: a folder of root, mode 0700, holding
  // only the mark, a regular file of root with one name.
  void expectRecord(const std::string &user) {
    struct stat folder {};
    ASSERT_EQ(::lstat(userDir(user).c_str(), &folder), 0) << user;
    EXPECT_TRUE(S_ISDIR(folder.st_mode)) << user;
    EXPECT_EQ(folder.st_uid, 0u) << user;
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << user;
    EXPECT_EQ(filesOf(user), Names{kNotClearedMark}) << user;
    struct stat mark {};
    ASSERT_EQ(::lstat((userDir(user) / kNotClearedMark).c_str(), &mark), 0) << user;
    EXPECT_TRUE(S_ISREG(mark.st_mode)) << user;
    EXPECT_EQ(mark.st_uid, 0u) << user;
    EXPECT_EQ(mark.st_nlink, 1u) << user;
    EXPECT_EQ(mark.st_mode & 07777, 0600u) << user;
  }
  std::vector<std::string> preloaded(const std::vector<std::string> &more) {
    std::vector<std::string> env = withPreload(bus().scannerEnv("device vid1:0x1024\n"), ZYL_FS_CHANGE_PRELOAD);
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // The lines of the service's own changes in `record` (the preload's
  // ZYL_TEST_CHANGE_RECORD): the helpers that start it in its namespace may
  // load the library too, and count their own.
  Names changesOfTheService(const fs::path &record) {
    std::ifstream in(record);
    const std::string pid = std::to_string(bus().pid(instance_)) + " ";
    Names lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(pid, 0) == 0) lines.push_back(line);
    return lines;
  }
  // The index in `changes` of the first change `call` of `path` from index
  // `from` on (a `path` ending in "*" matches every path it begins); the
  // number of changes when there is none.
  static std::size_t indexOf(const Names &changes, const std::string &call, const std::string &path,
                             std::size_t from = 0) {
    for (std::size_t i = from; i < changes.size(); ++i) {
      std::istringstream fields(changes[i]);
      std::string pid, n, c, p;
      fields >> pid >> n >> c;
      std::getline(fields >> std::ws, p);
      if (c == call && (path.back() == '*' ? p.rfind(path.substr(0, path.size() - 1), 0) == 0 : p == path)) return i;
    }
    return changes.size();
  }
  static std::size_t countOf(const Names &changes, const std::string &call, const std::string &path) {
    std::size_t count = 0;
    for (std::size_t i = 0; (i = indexOf(changes, call, path, i)) < changes.size(); ++i) ++count;
    return count;
  }
  // A file as a rewrite would show it: a new file renamed over the old
  // changes the inode even when the bytes come out the same.
  static std::string identityOf(const fs::path &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    const std::string bytes = readFileBytes(path);
    return "inode " + std::to_string(st.st_ino) + ", modified " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ", " + std::to_string(bytes.size()) + " bytes, digest " +
           std::to_string(std::hash<std::string>{}(bytes));
  }
};

// Bob and carol, whose databases cannot be cleared, and a reset whose
// worker is held as it opens the database of `heldUser` (bob's by
// default); meanwhile the framework deletes all of bob's fingers and
// carol's last one.
class DeleteDuringReset : public ResetRecord {
 protected:
  void deleteWhileHeld(const std::vector<std::string> &more = {}, const std::string &heldUser = "bob") {
    bus().writeUserDatabase({"bob", "carol"});
    writeShortDatabase("bob");
    writeShortDatabase("carol");
    storeFinger("bob", "bob_01_ring");
    storeFinger("bob", "bob_02_index");
    storeFinger("carol", "carol_01_thumb");
    fs::create_directories(hold());
    std::vector<std::string> env = {"ZYL_TEST_HOLD_OPEN=/usr/ZYL_" + heldUser, "ZYL_TEST_HOLD_DIR=" + hold().string()};
    env.insert(env.end(), more.begin(), more.end());
    startWith(preloaded(env));

    bus().callVoid("resetDevice", {"0"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(hold() / "held"); })) << diagnostics();
    removeAll("bob");
    remove("carol", "thumb");
  }
  void letTheResetGoOn() { std::ofstream(hold() / "release") << "go"; }
  // Repaired (with the service stopped: it sees files written beside its
  // overlay only once started again): both are named, so the next reset
  // clears them.
  void repairAndExpectBothCleared() {
    bus().killService(instance_);
    writeDatabase("bob", {"ring"});
    writeDatabase("carol", {"thumb"});
    restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
    EXPECT_EQ(reset(), kResetDone) << diagnostics();
    EXPECT_EQ(enrolledIn("bob"), Names{});
    EXPECT_EQ(enrolledIn("carol"), Names{});
  }

 private:
  fs::path hold() { return bus().root() / "hold"; }
};

TEST_F(DeleteDuringReset, LeavesTheUserNamed) {
  ASSERT_NO_FATAL_FAILURE(deleteWhileHeld());
  EXPECT_EQ(filesOf("bob"), Names{kNotClearedMark}) << "emptied, but kept while the reset runs";
  EXPECT_EQ(filesOf("carol"), Names{kNotClearedMark});
  letTheResetGoOn();

  EXPECT_EQ(next("restStatus"), kResetFailed) << diagnostics();
  EXPECT_EQ(namesIn(dataRoot()), (Names{"bob", "carol"}));
  expectRecord("bob");
  expectRecord("carol");
  repairAndExpectBothCleared();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
}

TEST_F(DeleteDuringReset, LeavesTheFolderEvenWhenNoMarkCanBeMade) {
  // On a disk where neither a mark nor a record folder can be made, the
  // deletes take the fingers but leave the folders, which still name their
  // users when the reset answers. With no record of them on disk, bob's and
  // carol's databases are not touched: the reset is held as it clears
  // alice's, whose record an earlier reset left.
  makeFolders(userDir("alice"));
  writeFile(userDir("alice") / kNotClearedMark, "", 0600);
  ASSERT_NO_FATAL_FAILURE(
      deleteWhileHeld({"ZYL_TEST_FAIL_CREATE=" + kNotClearedMark, "ZYL_TEST_FAIL_MKDIR=.reset-record-"}, "alice"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(userDir("bob"))));
  EXPECT_EQ(filesOf("bob"), Names{});
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(userDir("carol"))));
  EXPECT_EQ(filesOf("carol"), Names{});
  letTheResetGoOn();

  EXPECT_EQ(next("restStatus"), kResetFailed) << diagnostics();
  EXPECT_EQ(namesIn(dataRoot()), (Names{"bob", "carol"}));
  EXPECT_TRUE(loggedBoth("reset not complete", "0 kept, 2 not cleared and without a record")) << diagnostics();

  // Once marks can be made, the next reset leaves records; once the
  // databases are whole again, one clears them.
  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  expectRecord("bob");
  expectRecord("carol");
  repairAndExpectBothCleared();
}

TEST_F(ResetRecord, ADeleteDuringTheResetLeavesAnEntryThatIsNoFolderWhenItCouldNotBeReplaced) {
  // Eve is a file in the data root, and no record folder can be made to
  // take its place: her database is not touched. While the reset is held
  // as it clears alice's (whose record an earlier reset left), the
  // framework deletes all of eve's fingers. The file is all that names
  // her: it stays, and the next reset clears her.
  bus().writeUserDatabase({"alice", "eve"});
  writeDatabase("eve", {"thumb"});
  makeFolders(userDir("alice"));
  writeFile(userDir("alice") / kNotClearedMark, "", 0600);
  writeFile(dataRoot() / "eve", std::string(kFingerFileSize, 'e'), 0600);
  const std::string evesDatabase = identityOf(databaseFile("eve"));
  const fs::path hold = bus().root() / "hold";
  fs::create_directories(hold);
  startWith(preloaded({"ZYL_TEST_FAIL_MKDIR=.reset-record-", "ZYL_TEST_HOLD_OPEN=/usr/ZYL_alice",
                       "ZYL_TEST_HOLD_DIR=" + hold.string()}));

  bus().callVoid("resetDevice", {"0"});
  ASSERT_TRUE(waitUntil([&] { return fs::exists(hold / "held"); })) << diagnostics();
  removeAll("eve");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dataRoot() / "eve"))) << "the delete took what names eve";
  std::ofstream(hold / "release") << "go";
  EXPECT_EQ(next("restStatus"), kResetFailed) << diagnostics();
  EXPECT_EQ(identityOf(databaseFile("eve")), evesDatabase) << "eve's database was written";
  EXPECT_EQ(namesIn(dataRoot()), Names{"eve"});
  EXPECT_TRUE(loggedBoth("reset not complete", "1 users cleared, 0 kept, 1 not cleared and without a record"))
      << diagnostics();

  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("eve"), Names{}) << diagnostics();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
}

TEST_F(ResetRecord, ACrashBeforeAnyChangeOfAResetLeavesEveryUserNamedAndAMarkedOneThroughADelete) {
  // Alice's database can be cleared; bob, carol and eve's cannot. Carol has
  // a record from an earlier reset and has enrolled since; eve is a file in
  // the data root. The service is killed before each change the reset
  // makes to the file system (the library's included), started again, and
  // every marked user is deleted as the framework may. Once the databases
  // are repaired, a reset must clear every one of them.
  const Names users = {"alice", "bob", "carol", "eve"};
  bus().writeUserDatabase(users);
  const auto plant = [&] {
    std::error_code ignored;
    fs::remove_all(dataRoot(), ignored);
    makeFolders(dataRoot());
    writeDatabase("alice", {"thumb"});
    for (const char *user : {"bob", "carol", "eve"}) writeShortDatabase(user);
    storeFinger("alice", "alice_01_thumb");
    storeFinger("bob", "bob_01_ring");
    storeFinger("carol", "carol_02_index");
    writeFile(userDir("carol") / kNotClearedMark, "", 0600);
    writeFile(dataRoot() / "eve", std::string(kFingerFileSize, 'e'), 0600);
  };
  const fs::path record = bus().root() / "changes";

  // A whole failing reset, to count its changes.
  plant();
  startWith(preloaded({"ZYL_TEST_CHANGE_RECORD=" + record.string()}));
  const std::size_t atStart = changesOfTheService(record).size();
  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  const Names changes = changesOfTheService(record);
  ASSERT_GT(changes.size(), atStart + 10) << readFileBytes(record);
  bus().killService(instance_);

  // A crash keeps whatever was written; a power cut keeps only what was
  // flushed. So the order matters too: in each user's folder the mark is
  // flushed (the folder, or its whole file system) before the first finger
  // goes and before the library rewrites his database, and a record swapped
  // in for eve's file is flushed before the file goes. A crash before any
  // change keeps the changes before it in this order.
  const auto index = [&](const std::string &call, const std::string &path, std::size_t from = 0) {
    return indexOf(changes, call, path, from);
  };
  const auto markFlushed = [&](const std::string &folder, std::size_t from) {
    return std::min(index("fsync", folder, from), index("syncfs", kRoot, from));
  };
  for (const std::string user : {"alice", "bob", "carol"}) {
    const std::string folder = kRoot + "/" + user;
    // Carol's mark is there before the reset: only a flush puts it on disk.
    const std::size_t made = user == "carol" ? 0 : index("openat", folder + "/" + kNotClearedMark);
    ASSERT_LT(made, changes.size()) << user;
    const std::size_t flushed = markFlushed(folder, made);
    if (user == "alice") {
      const std::size_t rewrite = index("rename", "/usr/ZYL_alice");
      ASSERT_LT(rewrite, changes.size());
      EXPECT_LT(flushed, rewrite) << "alice's database is rewritten before her mark is on disk";
      continue;
    }
    const std::size_t firstRemoval = index("unlinkat", folder + "/" + user + "_*");
    ASSERT_LT(firstRemoval, changes.size()) << user;
    EXPECT_LT(flushed, firstRemoval) << user << "'s mark is not flushed before the fingers go";
  }
  const std::size_t swap = index("renameat2", kRoot + "/eve");
  ASSERT_LT(swap, changes.size());
  EXPECT_LT(index("fsync", kRoot, swap), index("unlinkat", kRoot + "/.reset-record-*", swap))
      << "eve's record is not flushed before her file goes";

  for (std::size_t n = atStart + 1; n <= changes.size(); ++n) {
    SCOPED_TRACE("killed before change " + changes[n - 1]);
    fs::remove(record);
    plant();
    restartAndWait(instance_, preloaded({"ZYL_TEST_CHANGE_RECORD=" + record.string(),
                                         "ZYL_TEST_KILL_BEFORE_CHANGE=" + std::to_string(n)}));
    ASSERT_EQ(changesOfTheService(record).size(), atStart) << "the start-up made other changes:\n" << readFileBytes(record);
    bus().call("resetDevice", {"0"});
    ASSERT_TRUE(waitUntil([&] { return !bus().isRunning(instance_); })) << readFileBytes(record);
    restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));

    // Every user whose database is not cleared is named, by fingers or the
    // mark.
    for (const std::string &user : users) {
      if (user == "alice" && enrolledIn("alice") == Names{}) continue;
      const fs::path entry = userDir(user);
      ASSERT_TRUE(fs::exists(fs::symlink_status(entry))) << user << " is named no more";
      if (fs::is_directory(fs::symlink_status(entry))) {
        EXPECT_NE(filesOf(user), Names{}) << user << "'s folder is empty: a delete could take it";
      }
    }
    // A marked folder outlives a delete of all its fingers.
    for (const std::string &user : users) {
      if (!fs::exists(fs::symlink_status(userDir(user) / kNotClearedMark))) continue;
      removeAll(user);
      EXPECT_EQ(filesOf(user), Names{kNotClearedMark}) << user;
    }
    bus().killService(instance_);
    for (const char *user : {"bob", "carol", "eve"}) writeDatabase(user, {"thumb"});
    restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
    EXPECT_EQ(reset(), kResetDone) << diagnostics();
    for (const std::string &user : users) EXPECT_EQ(enrolledIn(user), Names{}) << user << " keeps a finger";
    EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
    bus().killService(instance_);
    if (HasFailure()) break;
  }
}

TEST_F(ResetRecord, AMarkThatCannotBeMadeLeavesTheFingersThatNameTheUserAndSaysWhy) {
  bus().writeUserDatabase({"bob"});
  writeShortDatabase("bob");
  storeFinger("bob", "bob_01_ring");
  startWith(preloaded({"ZYL_TEST_FAIL_CREATE=" + kNotClearedMark}));

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  EXPECT_EQ(filesOf("bob"), Names{"bob_01_ring"}) << "the fingers name bob until a mark can";
  const std::string markPath = kRoot + "/bob/" + kNotClearedMark;
  EXPECT_TRUE(warned("no record: " + markPath + " cannot be created: ", "No space left on device")) << diagnostics();
  EXPECT_TRUE(loggedBoth("reset not complete", "0 kept, 1 not cleared and without a record")) << diagnostics();

  // Once marks can be made, the next failing reset leaves a record.
  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  expectRecord("bob");
}

TEST_F(ResetRecord, AUserWhoseMarkCannotBeMadeIsLeftAsHeWasAndTheOthersAreCleared) {
  // No mark can be made in bob's folder (a full disk): his database is not
  // touched, not even rewritten with the same bytes, his folder keeps his
  // finger, a warning names the entry and the error, and the reset answers
  // 1. Alice's database is cleared; carol's, cut short, cannot be, and she
  // keeps a record.
  bus().writeUserDatabase({"alice", "bob", "carol"});
  writeDatabase("alice", {"thumb"});
  writeDatabase("bob", {"ring", "index"});
  writeShortDatabase("carol");
  storeFinger("alice", "alice_01_thumb");
  const std::string bobs(kFingerFileSize, 'b');
  storeFinger("bob", "bob_01_ring", bobs);
  storeFinger("carol", "carol_01_thumb");
  const std::string bobsDatabase = identityOf(databaseFile("bob"));
  const std::string bobsMark = kRoot + "/bob/" + kNotClearedMark;
  startWith(preloaded({"ZYL_TEST_FAIL_CREATE=" + bobsMark}));

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  EXPECT_EQ(identityOf(databaseFile("bob")), bobsDatabase) << "bob's database was written";
  EXPECT_EQ(enrolledIn("bob"), (Names{"ring", "index"}));
  EXPECT_FALSE(loggedBoth("ZYLFPSCAN_DeleteAllFinger", "userId: bob ")) << diagnostics();
  EXPECT_EQ(filesOf("bob"), Names{"bob_01_ring"});
  EXPECT_TRUE(readFileBytes(userDir("bob") / "bob_01_ring") == bobs);
  EXPECT_TRUE(warned("no record: " + bobsMark + " cannot be created: ", "No space left on device")) << diagnostics();
  EXPECT_TRUE(warned("the database of userId bob is not touched", "his entry stays as it is")) << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_EQ(namesIn(dataRoot()), (Names{"bob", "carol"})) << "alice's folder went";
  expectRecord("carol");
  EXPECT_TRUE(loggedBoth("reset not complete", "1 users cleared, 1 kept, 1 not cleared and without a record"))
      << diagnostics();

  // Once his mark can be made, a reset clears him.
  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetFailed) << "carol's database is still cut short\n" << diagnostics();
  EXPECT_EQ(enrolledIn("bob"), Names{}) << diagnostics();
  EXPECT_EQ(namesIn(dataRoot()), Names{"carol"});
}

TEST_F(ResetRecord, WhenTheMarksCannotBeFlushedTogetherEachFolderThatIsFlushedIsCleared) {
  // The flush of the whole file system fails (an I/O error); each marked
  // folder is then flushed on its own, and carol's cannot be. Alice's and
  // dave's records are on disk: alice is cleared, dave (his database cut
  // short) keeps his record. Carol's database is not touched, and her
  // folder keeps her finger beside a mark that may not be on disk.
  bus().writeUserDatabase({"alice", "carol", "dave"});
  writeDatabase("alice", {"thumb"});
  writeDatabase("carol", {"ring"});
  writeShortDatabase("dave");
  storeFinger("alice", "alice_01_thumb");
  storeFinger("carol", "carol_01_ring");
  storeFinger("dave", "dave_01_index");
  const std::string carolsDatabase = identityOf(databaseFile("carol"));
  const fs::path failedSyncs = bus().root() / "failed-syncs";
  std::vector<std::string> env = withPreload(preloaded({"ZYL_TEST_FAIL_SYNCFS=1"}), ZYL_DIR_SYNC_FAIL_PRELOAD);
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC=" + kRoot + "/carol");
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC_ONLY=1");
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC_RECORD=" + failedSyncs.string());
  startWith(env);

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  EXPECT_TRUE(warned("cannot flush: " + kRoot + ": ", "Input/output error")) << diagnostics();
  EXPECT_NE(readFileBytes(failedSyncs).find(kRoot + "/carol\n"), std::string::npos) << "carol's flush failed";
  EXPECT_TRUE(warned("no record: " + kRoot + "/carol cannot be flushed: ", "Input/output error")) << diagnostics();
  EXPECT_TRUE(warned("the database of userId carol is not touched", "his entry stays as it is")) << diagnostics();
  EXPECT_EQ(identityOf(databaseFile("carol")), carolsDatabase) << "carol's database was written";
  EXPECT_EQ(filesOf("carol"), (Names{kNotClearedMark, "carol_01_ring"}));
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_EQ(namesIn(dataRoot()), (Names{"carol", "dave"})) << "alice's folder went";
  expectRecord("dave");
}

TEST_F(ResetRecord, ARecordTheMarkingLeavesIncompleteIsLogged) {
  // Eve's folder is another account's, with a folder of elsewhere mounted
  // inside: before the reset a record folder is swapped into its place, but
  // the old folder cannot go (the mount in it stays) and stays beside the
  // record under a temporary name. Her record is on disk, so her database
  // is cleared.
  bus().writeUserDatabase({"eve"});
  writeDatabase("eve", {"thumb"});
  storeFinger("eve", "eve_01_thumb");
  makeFolders(userDir("eve") / "mnt");
  ASSERT_EQ(::chown(userDir("eve").c_str(), kNobody, kNobody), 0);
  const fs::path source = bus().hostPath("/opt/outside");
  makeFolders(source);
  writeFile(source / "keep", "not the store's\n", 0644);
  const Tree outside = snapshot(source);
  StartOptions options;
  options.inNamespace = "mount --bind /opt/outside " + kRoot + "/eve/mnt\n";
  startWith(bus().scannerEnv("device vid1:0x1024\n"), options);

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  EXPECT_TRUE(warned("left in place: the entry it replaced stays as " + kRoot + "/.reset-record-", "beside the record"))
      << diagnostics();
  EXPECT_EQ(enrolledIn("eve"), Names{}) << diagnostics();
  EXPECT_EQ(snapshot(source), outside) << "nothing under the mounted folder changed";
  const Names left = namesIn(dataRoot());
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind(".reset-record-", 0), 0u) << left[0];
}

TEST_F(ResetRecord, AnEntryWhoseRecordIsNotOnDiskStaysBesideItUntilTheSwapIs) {
  // Eve's folder is another account's: before the reset a record folder is
  // swapped into its place, but the data root cannot be flushed (an I/O
  // error), so the swap may not be on disk and her old folder, which holds
  // her finger, stays beside the record under a temporary name. Until the
  // swap is on disk that folder may be all that names her: her database is
  // not touched, and the folder stays to the end of the reset.
  bus().writeUserDatabase({"eve"});
  writeDatabase("eve", {"thumb"});
  const std::string fingers(kFingerFileSize, 'e');
  storeFinger("eve", "eve_01_thumb", fingers);
  ASSERT_EQ(::chown(userDir("eve").c_str(), kNobody, kNobody), 0);
  const std::string evesDatabase = identityOf(databaseFile("eve"));
  std::vector<std::string> env = withPreload(preloaded({}), ZYL_DIR_SYNC_FAIL_PRELOAD);
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC=" + kRoot);
  env.push_back("ZYL_TEST_FAIL_DIR_SYNC_ONLY=1");
  startWith(env);

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  EXPECT_TRUE(warned("no record: " + kRoot + "/eve: ", "the record in its place is not on disk")) << diagnostics();
  EXPECT_EQ(identityOf(databaseFile("eve")), evesDatabase) << "eve's database was written";
  const Names left = namesIn(dataRoot());
  ASSERT_EQ(left.size(), 2u) << "eve's old folder went before the swap was on disk: " << ::testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind(".reset-record-", 0), 0u) << left[0];
  EXPECT_EQ(left[1], "eve");
  EXPECT_EQ(namesIn(dataRoot() / left[0]), Names{"eve_01_thumb"});
  EXPECT_TRUE(readFileBytes(dataRoot() / left[0] / "eve_01_thumb") == fingers);
  expectRecord("eve");

  // The disk mended, a reset clears her and takes the old folder.
  bus().killService(instance_);
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("eve"), Names{}) << diagnostics();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot()))) << ::testing::PrintToString(snapshot(dataRoot()));
}

TEST_F(ResetRecord, AResetFlushesItsMarksOnceAndNotOnceForEachKeptUser) {
  // Five users whose databases are cut short, so that each is kept. One
  // flush of the file system puts every mark on disk before any database
  // is touched; the folders are then emptied without a flush of each, in
  // a reset that makes the marks and in one that finds them.
  Names users;
  for (int i = 0; i < 5; ++i) {
    const std::string user = "u" + std::to_string(i);
    users.push_back(user);
    writeShortDatabase(user);
    storeFinger(user, user + "_01_thumb");
  }
  const fs::path record = bus().root() / "changes";
  startWith(preloaded({"ZYL_TEST_CHANGE_RECORD=" + record.string()}));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("reset " + std::to_string(round));
    const std::size_t before = changesOfTheService(record).size();
    EXPECT_EQ(reset(), kResetFailed) << diagnostics();
    Names changes = changesOfTheService(record);
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(before));
    for (const std::string &user : users) expectRecord(user);
    EXPECT_EQ(countOf(changes, "syncfs", "*"), 1u) << ::testing::PrintToString(changes);
    EXPECT_EQ(countOf(changes, "fsync", kRoot + "/u*"), 0u) << ::testing::PrintToString(changes);
    const std::size_t flush = indexOf(changes, "syncfs", kRoot);
    if (round == 1) {
      for (const std::string &user : users) {
        const std::string folder = kRoot + "/" + user;
        EXPECT_LT(indexOf(changes, "openat", folder + "/" + kNotClearedMark), flush) << user;
        EXPECT_LT(flush, indexOf(changes, "unlinkat", folder + "/" + user + "_*")) << user;
      }
    }
  }
}

// What may stand in a user's place or in the mark's: a reset makes the
// record the service's own whatever it finds, opens nothing that could
// block it, and still answers.
struct RecordCase {
  const char *name;
  std::function<void(const fs::path &folder)> make;
};
void PrintTo(const RecordCase &c, std::ostream *out) { *out << c.name; }

const RecordCase kRecordCases[] = {
    {"FifoInAFolderOfAnotherAccount",
     [](const fs::path &folder) {
       ASSERT_EQ(::mkfifo((folder / kNotClearedMark).c_str(), 0666), 0);
       ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
       ::chmod(folder.c_str(), 0755);
     }},
    {"FifoInTheServicesFolder",
     [](const fs::path &folder) { ASSERT_EQ(::mkfifo((folder / kNotClearedMark).c_str(), 0600), 0); }},
    {"MarkOfAnotherAccount",
     [](const fs::path &folder) {
       writeFile(folder / kNotClearedMark, "", 0644);
       ASSERT_EQ(::chown((folder / kNotClearedMark).c_str(), kNobody, kNobody), 0);
     }},
    {"MarkWithASecondName",
     [](const fs::path &folder) {
       writeFile(folder / kNotClearedMark, "", 0600);
       ASSERT_EQ(::link((folder / kNotClearedMark).c_str(), (folder.parent_path().parent_path() / "second").c_str()), 0);
     }},
    {"MarkIsALinkAndTheFolderIsOpenToGroup",
     [](const fs::path &folder) {
       fs::create_symlink("/opt/elsewhere", folder / kNotClearedMark);
       ::chmod(folder.c_str(), 0770);
     }},
    {"FolderWritableByAll", [](const fs::path &folder) { ::chmod(folder.c_str(), 0777); }},
};

class ResetRecordOwnership : public ResetRecord, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ResetRecordOwnership, IsAFolderOfTheServiceWithItsOwnMark) {
  bus().writeUserDatabase({"bob"});
  writeShortDatabase("bob");
  storeFinger("bob", "bob_01_ring");
  GetParam().make(userDir("bob"));
  start("device vid1:0x1024\n");

  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  expectRecord("bob");
  EXPECT_EQ(list("bob"), Names{}) << "the service answers on";
  // A second reset keeps the record as it is.
  EXPECT_EQ(reset(), kResetFailed) << diagnostics();
  expectRecord("bob");
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetRecordOwnership, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase> &info) { return info.param.name; });

TEST_F(ResetRecord, AMarkThatCannotBeLookedAtKeepsTheFolderWhole) {
  // Bob's record from an earlier reset, and a finger enrolled since; the
  // mark cannot be looked at (an I/O error).
  bus().writeUserDatabase({"bob"});
  storeFinger("bob", "bob_01_ring");
  writeFile(userDir("bob") / kNotClearedMark, "", 0600);
  startWith(preloaded({"ZYL_TEST_FAIL_STAT=" + kNotClearedMark}));

  removeAll("bob");
  EXPECT_EQ(filesOf("bob"), (Names{kNotClearedMark, "bob_01_ring"})) << "nothing is removed";
  EXPECT_TRUE(warned("cannot look at: " + kRoot + "/bob/" + kNotClearedMark, "Input/output error")) << diagnostics();
}

TEST_F(ResetRecord, AResetOfThousandsOfUsersLogsAFewHundredLinesAndEndsWithItsCounts) {
  // 3000 users whose databases are cut short, each with a finger, then the
  // same users once their databases are gone.
  constexpr int kUsers = 3000;
  Names users;
  for (int i = 0; i < kUsers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%04d", i);
    users.push_back(name);
    makeFolders(userDir(name));
    writeFile(userDir(name) / (std::string(name) + "_01_thumb"), "x", 0600);
    writeShortDatabase(name);
  }
  start("device vid1:0x1024\n");
  const auto linesOfAReset = [&](const Status &expected) {
    bus().syslog().clear();
    EXPECT_EQ(reset(), expected) << diagnostics().substr(0, 20000);
    const std::vector<std::string> lines = logged();
    EXPECT_LT(lines.size(), 500u) << "a reset of " << kUsers << " users logged " << lines.size() << " lines";
    return lines;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("failing reset " + std::to_string(round));
    const std::vector<std::string> lines = linesOfAReset(kResetFailed);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("reset not complete: 0 users cleared, 3000 kept, 0 not cleared and without a record"),
              std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("find " + kRoot + "/ -name " + kNotClearedMark), std::string::npos) << lines.back();
    EXPECT_EQ(warnings("is not cleared: -231", "shorter than a database"), 20) << "the first users by name";
    EXPECT_TRUE(loggedBoth(std::to_string(kUsers - 20) + " more lines of", "the database is not cleared"));
    EXPECT_TRUE(loggedBoth(std::to_string(kUsers - 20) + " more lines of", "kept"));
    EXPECT_EQ(namesIn(dataRoot()).size(), static_cast<std::size_t>(kUsers));
  }
  bus().killService(instance_);
  for (const std::string &user : users) fs::remove(databaseFile(user));
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  const std::vector<std::string> lines = linesOfAReset(kResetDone);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("reset done: 3000 users cleared, 0 kept"), std::string::npos) << lines.back();
}

// ---------------------------------------------------------------- the closing line's counts

// Alice's and bob's databases hold fingers; the reset cannot see the whole
// data root. The closing line must not read as counts of every user, nor
// count a user with a record on disk as one without.
struct UntoldCase {
  const char *name;
  std::function<void(ServiceHarness &)> before;  // before the start (none: nothing)
  std::vector<std::string> preload;              // variables of the fs_change preload
  // The folder holding the data root is opened to all while the worker is
  // held at bob's database: the removal after it finds the data root
  // refused.
  bool refusedWhileHeld;
  int cleared;      // the databases cleared, as the line counts them
  std::string why;  // a line before that says why
  // Carol too, with a finger in her folder and a database cut short, which
  // no reset clears: her record is on disk before her database's turn, and
  // she counts as kept.
  bool carol = false;
  int kept = 0;  // the users kept, as the line counts them
};
void PrintTo(const UntoldCase &c, std::ostream *out) { *out << c.name; }

const UntoldCase kUntoldCases[] = {
    {"DataRootInAFolderOpenToAll", [](ServiceHarness &bus) { ::chmod(bus.hostPath(kZq).c_str(), 0777); }, {}, false, 0,
     "not used: " + kZq + ": writable by others (mode 0777)"},
    {"ListingCutShort", {}, {"ZYL_TEST_FAIL_READDIR=" + kRoot, "ZYL_TEST_FAIL_READDIR_AFTER=1"}, false, 1,
     "cannot read: " + kRoot + ": Input/output error"},
    {"DataRootRefusedWhileTheDatabasesAreCleared", {}, {}, true, 2,
     "not used: " + kZq + ": writable by others (mode 0777)"},
    {"DataRootRefusedWhileADatabaseThatCannotBeClearedWaits", {}, {}, true, 2,
     "not used: " + kZq + ": writable by others (mode 0777)", true, 1},
};

class ResetThatCannotTellEveryUser : public ResetRecord, public ::testing::WithParamInterface<UntoldCase> {
 protected:
  // The closing line as the service logs it, after "reset <how>: ".
  static std::string closingLine(const std::string &how) {
    return "vyx-fingerprint-driver    RecvResetResult   reset " + how +
           " not cleared and without a record; each kept user's folder in " + kRoot + "/ holds " + kNotClearedMark +
           " (list them with: find " + kRoot + "/ -name " + kNotClearedMark + ")";
  }
};

TEST_P(ResetThatCannotTellEveryUser, SaysSoInItsClosingLineAndAnswersNotDone) {
  const UntoldCase &c = GetParam();
  const std::map<std::string, Names> fingers = {{"alice", {"thumb"}}, {"bob", {"ring", "index"}}};
  bus().writeUserDatabase(c.carol ? Names{"alice", "bob", "carol"} : Names{"alice", "bob"});
  for (const auto &[user, names] : fingers) {
    writeDatabase(user, names);
    storeFinger(user, user + "_01_" + names.front());
  }
  std::string carolsDatabase;
  if (c.carol) {
    writeShortDatabase("carol");
    storeFinger("carol", "carol_01_thumb");
    carolsDatabase = identityOf(databaseFile("carol"));
  }
  if (c.before) c.before(bus());
  const fs::path hold = bus().root() / "hold";
  std::vector<std::string> env = c.preload;
  if (c.refusedWhileHeld) {
    fs::create_directories(hold);
    env.push_back("ZYL_TEST_HOLD_OPEN=/usr/ZYL_bob");
    env.push_back("ZYL_TEST_HOLD_DIR=" + hold.string());
  }
  startWith(preloaded(env));

  Status answer;
  if (c.refusedWhileHeld) {
    bus().callVoid("resetDevice", {"0"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(hold / "held"); })) << diagnostics();
    ::chmod(bus().hostPath(kZq).c_str(), 0777);
    std::ofstream(hold / "release") << "go";
    answer = next("restStatus");
  } else {
    answer = reset();
  }
  EXPECT_EQ(answer, kResetFailed) << diagnostics();
  int cleared = 0;
  for (const auto &[user, names] : fingers) {
    const Names left = enrolledIn(user);
    if (left.empty()) {
      ++cleared;
    } else {
      EXPECT_EQ(left, names) << user << diagnostics();
    }
  }
  EXPECT_EQ(cleared, c.cleared) << diagnostics();
  if (c.carol) {
    EXPECT_TRUE(warned("the database of userId carol is not cleared: -231", "shorter than a database")) << diagnostics();
    EXPECT_EQ(identityOf(databaseFile("carol")), carolsDatabase) << "carol's database was written";
  }
  EXPECT_TRUE(loggedLine(c.why)) << diagnostics();
  const std::vector<std::string> lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), closingLine("not complete: the users in " + kRoot +
                                      "/ cannot all be told (the lines before say why); of the users seen, " +
                                      std::to_string(c.cleared) + " cleared, " + std::to_string(c.kept) +
                                      " kept, 0"))
      << diagnostics();
  EXPECT_FALSE(loggedLine(" users cleared")) << "no count that reads as one of every user\n" << diagnostics();

  // Mended (carol's database whole again), a reset clears them all and
  // says so.
  bus().killService(instance_);
  ::chmod(bus().hostPath(kZq).c_str(), 0755);
  if (c.carol) writeDatabase("carol", {"thumb"});
  restartAndWait(instance_, bus().scannerEnv("device vid1:0x1024\n"));
  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  for (const auto &[user, names] : fingers) EXPECT_EQ(enrolledIn(user), Names{}) << user;
  if (c.carol) {
    EXPECT_EQ(enrolledIn("carol"), Names{});
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot())));
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged().back(), closingLine("done: " + std::to_string(c.carol ? 3 : 2) + " users cleared, 0 kept, 0"))
      << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetThatCannotTellEveryUser, ::testing::ValuesIn(kUntoldCases),
                         [](const ::testing::TestParamInfo<UntoldCase> &info) { return info.param.name; });

TEST_F(ResetRecord, ARecordFolderLeftByACrashIsNoUserAndGoes) {
  // Beside alice and bob, whose databases hold fingers, what a reset that
  // crashed while it made records may leave: a record folder never swapped
  // in (holding only the mark), and the entry a record took the place of
  // (here a link to a folder outside, with a finger in it).
  bus().writeUserDatabase({"alice", "bob"});
  writeDatabase("alice", {"thumb"});
  writeDatabase("bob", {"ring"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger("bob", "bob_01_ring");
  const std::string unswapped = ".reset-record-Ab3dE5fG7hJ9";
  const std::string replaced = ".reset-record-Zy1xW2vU3tS4";
  makeFolders(dataRoot() / unswapped);
  ::chmod((dataRoot() / unswapped).c_str(), 0700);
  writeFile(dataRoot() / unswapped / kNotClearedMark, "", 0600);
  makeFolders(bus().hostPath("/opt/outside/old"));
  writeFile(bus().hostPath("/opt/outside/old/bob_01_ring"), std::string(kFingerFileSize, 'o'), 0644);
  fs::create_symlink("/opt/outside/old", dataRoot() / replaced);
  const Tree outside = snapshot(bus().hostPath("/opt/outside"));
  start("device vid1:0x1024\n");

  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{});
  EXPECT_EQ(enrolledIn("bob"), Names{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot()))) << ::testing::PrintToString(snapshot(dataRoot()));
  EXPECT_EQ(snapshot(bus().hostPath("/opt/outside")), outside) << "the link was removed, not followed";
  EXPECT_EQ(databaseFiles(), (Names{"ZYL_alice", "ZYL_bob"})) << "no database was made";
  EXPECT_FALSE(loggedLine("userId: .reset-record-")) << "the library is not asked about them\n" << diagnostics();
  const std::vector<std::string> lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("reset done: 2 users cleared, 0 kept, 0 not cleared and without a record; "),
            std::string::npos)
      << diagnostics();
}

TEST_F(ResetRecord, AUserWhoseIdIsShapedLikeARecordFolderIsClearedAsAnyOther) {
  // A user id is the framework's, and may be spelt as a record folder in
  // the making is. Such a name is a crash's leftover only where no library
  // database of that name exists; with one it names a user, whose database
  // a reset clears as alice's. Beside them a record folder a crash left,
  // without a database, is still no user.
  const std::string shaped = ".reset-record-Ab3dE5fG7hJ9";
  const std::string leftover = ".reset-record-Zy1xW2vU3tS4";
  bus().writeUserDatabase({"alice", shaped});
  writeDatabase("alice", {"thumb"});
  writeDatabase(shaped, {"ring", "index"});
  storeFinger("alice", "alice_01_thumb");
  storeFinger(shaped, shaped + "_01_ring");
  makeFolders(dataRoot() / leftover);
  ::chmod((dataRoot() / leftover).c_str(), 0700);
  writeFile(dataRoot() / leftover / kNotClearedMark, "", 0600);
  start("device vid1:0x1024\n");

  EXPECT_EQ(reset(), kResetDone) << diagnostics();
  EXPECT_EQ(enrolledIn("alice"), Names{}) << diagnostics();
  EXPECT_EQ(enrolledIn(shaped), Names{}) << "a user's database keeps his fingers\n" << diagnostics();
  EXPECT_TRUE(loggedLine("userId: " + shaped + " ")) << "the library is asked to clear it\n" << diagnostics();
  EXPECT_FALSE(loggedLine("userId: " + leftover)) << "but not about a leftover\n" << diagnostics();
  EXPECT_EQ(databaseFiles(), (Names{"ZYL_" + shaped, "ZYL_alice"})) << "no database was made";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dataRoot()))) << ::testing::PrintToString(snapshot(dataRoot()));
  const std::vector<std::string> lines = logged();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("reset done: 2 users cleared, 0 kept, 0 not cleared and without a record; "),
            std::string::npos)
      << diagnostics();
}

using FirstEnrolment = StoreTruth;

TEST_F(FirstEnrolment, ThatFindsTheDiskFullLeavesNoUserFolder) {
  bus().limitSpace(0, 4ull << 20);
  bus().writeUserDatabase({"alice", "bob"});
  const std::string bobs(kFingerFileSize, 'b');
  storeFinger("bob", "bob_01_thumb", bobs);
  start(threePrints());
  // Room for a folder, not for a finger.
  ASSERT_LT(bus().fillSpace(instance_, 16 << 10), static_cast<unsigned long long>(kFingerFileSize));

  bus().callVoid("openDevice", {"0"});
  EXPECT_EQ(enrol("alice", "thumb"), failedAtTheSave("alice")) << diagnostics();
  EXPECT_FALSE(fs::exists(fs::symlink_status(userDir("alice")))) << ::testing::PrintToString(filesOf("alice"));
  EXPECT_EQ(list("alice"), Names{});
  EXPECT_EQ(filesOf("bob"), Names{"bob_01_thumb"});
  EXPECT_TRUE(readFileBytes(userDir("bob") / "bob_01_thumb") == bobs);
}

}  // namespace
}  // namespace zyl::test
