// Test harness for vyx-fingerprint-driver on a real, private system bus.
//
// A ServiceHarness owns a temporary directory holding a private dbus-daemon
// (configured like a system bus, with the service's own policy file), a
// catcher for the service's syslog lines and, per started service instance,
// the upper layers of overlays over "/usr", "/opt" and "/dev". Each instance
// runs unmodified in its own mount namespace, so the fixed paths it writes
// ("/usr/share/vyx-authentication/...", "/opt/vantor/db/vantor.db", the SDK's
// files under "/usr") land in the harness's directory and nothing on the
// machine changes. Clients are the standard gdbus tool; signals are recorded
// with a QtDBus client (SignalRecorder). See README.md beside this file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDBusMessage>
#include <QObject>
#include <QVariantList>

namespace zyl::test {

inline constexpr char kServiceName[] = "com.vyx.fingerprintdriver";
inline constexpr char kObjectPath[] = "/com/vyx/fingerprintdriver";
inline constexpr char kInterface[] = "com.vyx.FingerprintIndentifyDriver";

using Milliseconds = std::chrono::milliseconds;

// How long a test waits for an event it expects (a signal, a file, a log
// line, a reply): minutes, since a machine busy with parallel builds, and
// the sanitizer build, may be slow to get there. An event that comes ends
// the wait at once.
inline constexpr Milliseconds kEventDeadline{180000};

struct CommandResult {
  int exitCode = -1;  // -1 when the command could not run or timed out
  std::string out;
  std::string err;
};

// Runs argv with the current environment plus `extraEnv` ("NAME=value"),
// capturing both outputs; the command is killed after `timeout`.
CommandResult runCommand(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnv = {},
                         Milliseconds timeout = Milliseconds(120000));

// The prefix that runs a command under another uid (and that uid as its
// group, without supplementary groups).
std::vector<std::string> asUserPrefix(uid_t uid);

// A command running in the background with stdout and stderr in one file;
// stopped (SIGTERM, then SIGKILL) when destroyed.
class BackgroundCommand {
 public:
  BackgroundCommand(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                    const std::filesystem::path &outputFile);
  ~BackgroundCommand();
  BackgroundCommand(const BackgroundCommand &) = delete;
  BackgroundCommand &operator=(const BackgroundCommand &) = delete;

  std::string output() const;
  // Waits until the output holds `needle`; false when the command ended or
  // the time ran out first.
  bool waitForOutput(const std::string &needle, Milliseconds timeout);
  // Waits for the command to end by itself; its exit code, -1 after a
  // timeout (the command is then killed) or a death by signal.
  int wait(Milliseconds timeout);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  std::filesystem::path outputFile_;
};

// Why the bus tests cannot run on this machine (not root, a missing tool,
// no mount namespaces or overlays), or empty when they can.
const std::string &busTestsUnavailableReason();

// Why a bus that starts the service itself (ActivatingBus) cannot run here
// (besides busTestsUnavailableReason: no process namespaces, no dbus-send),
// or empty when it can.
const std::string &activationUnavailableReason();

// A bus that starts the service itself on the first call for its name:
// `activationFile` is the text of the service's D-Bus activation file (its
// Exec= line names the program to run), put into the bus's service folder.
// The bus daemon runs in its own process namespace and in the mount
// namespace with overlays that instance 0 would get, so the service it
// starts writes where hostPath(path, 0) shows, and ending the bus ends
// every process it started.
struct ActivatingBus {
  std::string activationFile;
};

// How a service instance is started, besides its environment.
struct StartOptions {
  // The file-mode creation mask the service itself starts with (set by a
  // shell just before the program, so the namespace's helpers keep
  // theirs); without one it inherits the test process's.
  std::optional<mode_t> umask;
  // A folder (as the service sees it, e.g. its data root) made when missing
  // and mounted on itself in the instance's namespace before the program
  // starts, as the unit's sandbox does with the paths it leaves writable:
  // the program can empty it but not remove it.
  std::string bindOnItself;
  // Shell commands run by /bin/sh (with -eu) as root inside the instance's
  // mount namespace, after the overlays and bindOnItself and before the
  // program, under umask 022: mounts the test needs the program to find
  // (a layout of read-only and writable mounts such as the unit's sandbox
  // makes, a folder mounted inside the data root). A command that fails
  // ends the start: the instance exits without taking its name, the
  // failure in its output.
  std::string inNamespace;
  // The limit on open descriptors (soft and hard alike) the program starts
  // with, set like the umask by the shell just before it; without one it
  // inherits the test process's.
  std::optional<unsigned long> openFiles;
};

// Who holds a FIFO open (or waits in open for a partner): a reader, a
// writer. `probed` is false when the question could not be asked.
struct FifoPeers {
  bool probed = false;
  bool reader = false;
  bool writer = false;
};

// Path of the virtual scanner library for LD_PRELOAD; empty when the build
// has none.
std::string virtualScannerLibrary();

// GVariant text of a string, as gdbus expects a string argument.
std::string gvariantString(const std::string &s);

// Values of gdbus's reply text "(v1, v2, ...)": ints, strings and string arrays.
struct ReplyValue {
  enum Kind { Int, String, StringList } kind = Int;
  long long i = 0;
  std::string s;
  std::vector<std::string> list;
};
std::optional<std::vector<ReplyValue>> parseGdbusReply(const std::string &text);

// Receives the datagrams that syslog() sends to "/dev/log".
class SyslogCatcher {
 public:
  explicit SyslogCatcher(const std::filesystem::path &socketPath);
  ~SyslogCatcher();
  SyslogCatcher(const SyslogCatcher &) = delete;
  SyslogCatcher &operator=(const SyslogCatcher &) = delete;

  // Raw datagrams, e.g. "<15>Dec 10 13:28:14 vyx-fingerprint-driver [42]: text".
  std::vector<std::string> raw() const;
  // Message texts (after "]: "), optionally only those of one process.
  std::vector<std::string> messages(pid_t pid = 0) const;
  // Waits until a message contains `needle`; true when one did.
  bool waitFor(const std::string &needle, Milliseconds timeout) const;
  void clear();

 private:
  void run();
  void drainLocked() const;
  int fd_ = -1;
  bool stop_ = false;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> lines_;
  std::thread thread_;
};

class ServiceHarness {
 public:
  // Starts the private bus; the service itself starts with startService.
  ServiceHarness();
  // A bus that starts the service on demand (see ActivatingBus); use
  // setActivationEnvironment instead of startService.
  explicit ServiceHarness(const ActivatingBus &activating);
  ~ServiceHarness();
  ServiceHarness(const ServiceHarness &) = delete;
  ServiceHarness &operator=(const ServiceHarness &) = delete;

  const std::filesystem::path &root() const { return root_; }
  std::string busAddress() const;
  // Environment entries every client and service instance gets.
  std::vector<std::string> busEnv() const;

  // Where a file that instance `instance` sees at the absolute `servicePath`
  // (under "/usr", "/opt" or "/dev") is kept on the host. Files written there
  // before startService are what the instance finds; files the instance
  // writes appear there.
  std::filesystem::path hostPath(const std::string &servicePath, int instance = 0) const;

  // Gives instance `instance` (the next one to start, or one that has
  // ended) a file system of its own of `bytes` bytes: a tmpfs mounted on the
  // host side over the instance's directory, so its upper layers, work
  // directories and output share it and hostPath still shows its files.
  // What the instance writes under "/usr", "/opt" and "/dev" then fails with
  // ENOSPC once the test has filled it. Call before anything of the
  // instance is written; the harness unmounts it when it ends.
  void limitSpace(int instance, unsigned long long bytes);
  // Fills that file system (with a file of the instance's directory that no
  // overlay shows) until at most `leaveFree` bytes are free; the bytes then
  // free.
  unsigned long long fillSpace(int instance, unsigned long long leaveFree);
  // Removes what fillSpace wrote, as an administrator frees a full disk;
  // the bytes then free.
  unsigned long long freeSpace(int instance);

  // Writes the host framework's user database as instance `instance` will
  // find it ("/opt/vantor/db/vantor.db": table `user` with column `user_id`,
  // one row per id). Call before startService.
  void writeUserDatabase(const std::vector<std::string> &userIds, int instance = 0);

  // Starts a service instance in its own mount namespace with `extraEnv`
  // (e.g. LD_PRELOAD of the virtual scanner and its scenario); an entry of
  // `extraEnv` replaces the harness's own of the same name (such as
  // DBUS_SYSTEM_BUS_ADDRESS). Instances are numbered from 0 in start order;
  // the answer is the instance number.
  int startService(const std::vector<std::string> &extraEnv = {}, const StartOptions &options = {});
  // The process of an instance; after restartService the new one's.
  pid_t pid(int instance) const { return instances_.at(instance).pid; }
  bool isRunning(int instance);
  // Stops an instance (SIGTERM, then SIGKILL) and waits for it.
  void stopService(int instance);
  // Kills an instance at once (SIGKILL), as a crash would end it, and waits
  // for it: it gets no chance to finish anything.
  void killService(int instance);
  // Runs a new process of an ended instance: the same instance directory
  // and the same upper layers, so it finds what the old one left, with
  // `extraEnv` and `options` as startService takes them. Its output is
  // added to the instance's. The overlays are mounted afresh once the
  // kernel has let go of the old namespace's (a mount refused meanwhile is
  // tried again). Throws when the instance still runs.
  void restartService(int instance, const std::vector<std::string> &extraEnv = {},
                      const StartOptions &options = {});
  // Asks, from inside the instance's mount namespace and under its root
  // (also when the tests run in a chroot), who holds the FIFO that the
  // instance sees at `servicePath` (see FifoPeers). Opening it to ask lets
  // a process that waits in open go on.
  FifoPeers fifoPeers(const std::string &servicePath, int instance);
  // Standard output and error of an instance.
  std::string serviceOutput(int instance) const;
  // Waits until the instance's output holds `needle`; false when the time
  // ran out, or the instance ended without writing it.
  bool waitForServiceOutput(int instance, const std::string &needle,
                            Milliseconds timeout = kEventDeadline);

  // Unique bus name owning kServiceName, empty when none.
  std::string nameOwner();
  // Unique bus name of an instance's connection, found by its process id.
  std::string uniqueNameOf(int instance);
  // Waits, on the bus's own announcement, until kServiceName has an owner;
  // false after `timeout`, or at once when `instance` (if given) has ended.
  // A connection or a question that the loaded bus does not answer in time
  // is tried again until the deadline.
  bool waitForName(Milliseconds timeout = Milliseconds(180000), int instance = -1);

  // gdbus call of a method of the service's interface. `args` are GVariant
  // texts (see gvariantString). With `asUser` a non-root uid makes the call.
  CommandResult call(const std::string &method, const std::vector<std::string> &args = {},
                     std::optional<uid_t> asUser = std::nullopt);
  // Calls that must succeed, with their single result.
  void callVoid(const std::string &method, const std::vector<std::string> &args = {});
  long long callInt(const std::string &method, const std::vector<std::string> &args = {});
  std::string callString(const std::string &method, const std::vector<std::string> &args = {});
  std::vector<std::string> callStringList(const std::string &method,
                                          const std::vector<std::string> &args = {});
  // The same call through a QtDBus client in this process: for arguments
  // that a command line cannot carry (strings longer than an argument may
  // be, control characters). The reply, or the error message.
  QDBusMessage qtCall(const std::string &method, const QVariantList &args,
                      Milliseconds timeout = kEventDeadline);
  // The service object's introspection XML.
  std::string introspectXml();

  SyslogCatcher &syslog() { return *syslog_; }

  // Environment entries ("NAME=value") the bus adds for the programs it
  // starts (org.freedesktop.DBus.UpdateActivationEnvironment), e.g. the
  // virtual scanner's scannerEnv. Throws when the bus refuses.
  void setActivationEnvironment(const std::vector<std::string> &entries);
  // The process id the bus knows for a connection's unique name; -1 when
  // it knows none.
  long long connectionPid(const std::string &uniqueName);
  // The bus daemon's output (with an activating bus also the output of the
  // programs it started).
  std::string busLog() const;

  // Environment that makes an instance see the scanners of a virtual scanner
  // scenario (text format: tests/vscanner/README.md); with `tracePath` the
  // scanner's traffic is recorded there. Throws when the build has no
  // virtual scanner.
  std::vector<std::string> scannerEnv(const std::string &scenario,
                                      const std::filesystem::path &tracePath = {});

 private:
  struct Instance {
    pid_t pid = -1;
    bool reaped = false;
  };
  void startBus();
  pid_t spawnInstance(int instance, const std::vector<std::string> &extraEnv, const StartOptions &options,
                      bool appendOutput);
  std::filesystem::path root_;
  std::optional<ActivatingBus> activating_;
  pid_t busPid_ = -1;
  std::unique_ptr<SyslogCatcher> syslog_;
  std::vector<Instance> instances_;
  std::vector<std::filesystem::path> spaceMounts_;
};

// One D-Bus signal as the recorder received it.
struct RecordedSignal {
  std::string member;
  std::string path;
  QVariantList args;
  std::string sender;
};

// A QtDBus client on the harness's bus that records every signal of the
// service's interface. Signals are delivered while a wait runs.
class SignalRecorder : public QObject {
  Q_OBJECT
 public:
  explicit SignalRecorder(const std::string &busAddress);
  ~SignalRecorder() override;

  // Waits for the next not yet taken signal named `member`.
  std::optional<RecordedSignal> waitFor(const std::string &member,
                                        Milliseconds timeout = kEventDeadline);
  // Lets signals arrive for `time`, then answers all received so far.
  std::vector<RecordedSignal> collect(Milliseconds time);
  bool connected() const { return connected_; }

 private slots:
  void onSignal(const QDBusMessage &message);

 private:
  QString connectionName_;
  bool connected_ = false;
  std::vector<RecordedSignal> received_;
  std::vector<bool> taken_;
};

}  // namespace zyl::test
