// How long a call to the service waits while a reset runs. The service
// starts over USERS users whose on-host databases cannot be cleared (each a
// folder with one finger, and a database file cut short, which the library
// keeps), so that the reset keeps every one of them, all of it on disk; a reset begins, and
// meanwhile another client calls getDeviceCount again and again. For each
// reset the longest wait of one call is printed, with the number of calls
// and the reset's length. Two resets are measured: the first makes every
// user's record, the second finds them. Each PROGRAM given is measured in
// turn, on a private bus and a fresh store of its own, and the list is gone
// through ROUNDS times: two builds alternate in one run.
//
// Usage: reset_call_wait USERS ROUNDS PROGRAM...
//   e.g. build/bench/reset_call_wait 20000 2 old/vyx-fingerprint-driver build/service/vyx-fingerprint-driver
// Needs what the service tests need (root, dbus-daemon, gdbus, unshare,
// setpriv; see tests/service/README.md).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zyl::test::Milliseconds;
using zyl::test::ServiceHarness;

constexpr char kDataRoot[] = "/usr/share/vyx-authentication/modes/zq3300/data/";
constexpr char kScanner[] = "device vid1:0x1024\n";
// The closing line of a reset.
constexpr char kClosingLine[] = "RecvResetResult   reset ";

void writeFile(const fs::path &path, const std::string &bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, mode);
}

// The store the instance will find: USERS folders of mode 0755 with one
// finger each, and a database cut short for each user.
void plant(ServiceHarness &bus, int users) {
  const fs::path root = bus.hostPath(kDataRoot);
  fs::create_directories(root);
  for (fs::path p = root; p != bus.hostPath("/usr"); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  for (int i = 0; i < users; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "u%05d", i);
    const fs::path folder = root / name;
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    writeFile(folder / (std::string(name) + "_01_thumb"), "x", fs::perms(0600));
    writeFile(bus.hostPath(std::string("/usr/ZYL_") + name), "short", fs::perms(0600));
  }
}

int closingLines(ServiceHarness &bus, pid_t pid) {
  int n = 0;
  for (const std::string &line : bus.syslog().messages(pid))
    if (line.find(kClosingLine) != std::string::npos) ++n;
  return n;
}

struct Waits {
  double longestMs = 0;
  long calls = 0;
  double resetSeconds = 0;
};

// Starts a reset and calls getDeviceCount until it has logged its closing
// line (the `resetsBefore`+1-th), then once more.
Waits measureReset(ServiceHarness &bus, int instance, int resetsBefore) {
  Waits waits;
  const pid_t pid = bus.pid(instance);
  const auto begun = Clock::now();
  std::thread reset([&] { bus.call("resetDevice", {"0"}); });
  for (bool ended = false; !ended;) {
    ended = closingLines(bus, pid) > resetsBefore;
    if (!ended && Clock::now() - begun > std::chrono::minutes(30)) throw std::runtime_error("the reset did not end");
    const auto sent = Clock::now();
    const QDBusMessage reply = bus.qtCall("getDeviceCount", {}, Milliseconds(30 * 60 * 1000));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (reply.type() != QDBusMessage::ReplyMessage)
      throw std::runtime_error("getDeviceCount failed: " + reply.errorMessage().toStdString());
    waits.longestMs = std::max(waits.longestMs, ms);
    ++waits.calls;
    if (!ended && waits.resetSeconds == 0 && closingLines(bus, pid) > resetsBefore)
      waits.resetSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
  }
  if (waits.resetSeconds == 0) waits.resetSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
  reset.join();
  return waits;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s USERS ROUNDS PROGRAM...\n", argv[0]);
    return 2;
  }
  const int users = std::atoi(argv[1]);
  const int rounds = std::atoi(argv[2]);
  std::printf("%-60s %6s %5s %14s %6s %9s\n", "program", "users", "reset", "longest wait", "calls", "reset");
  try {
    for (int round = 1; round <= rounds; ++round)
      for (int p = 3; p < argc; ++p) {
        const std::string program = fs::absolute(argv[p]).string();
        // The harness starts the program this names.
        ::setenv("ZYL_SERVICE_BIN", program.c_str(), 1);
        ServiceHarness bus;
        plant(bus, users);
        // The store on disk before the service starts: a flush of the file
        // system during the reset then writes the reset's own changes, not
        // what the planting left.
        ::sync();
        const int instance = bus.startService(bus.scannerEnv(kScanner));
        if (!bus.waitForName(Milliseconds(180000), instance))
          throw std::runtime_error("the service did not start: " + bus.serviceOutput(instance));
        for (int reset = 0; reset < 2; ++reset) {
          const Waits waits = measureReset(bus, instance, reset);
          std::printf("%-60s %6d %5d %11.1f ms %6ld %7.1f s\n", program.c_str(), users, reset + 1, waits.longestMs,
                      waits.calls, waits.resetSeconds);
          std::fflush(stdout);
        }
      }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "reset_call_wait: %s\n", e.what());
    return 1;
  }
  return 0;
}
