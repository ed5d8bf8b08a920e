// fwdownload as users run it, against the virtual scanner's update-state
// device, which checks every packet (offsets, lengths, padding, size and sum).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/cannot_run_here.h"
#include "tool_runner.h"
#include "zyl_config.h"

namespace {

using zyl::test::ToolRun;
using zyl::test::Sandbox;
using zyl::test::word;

const std::string kUpdateDevice = "device vid1:0x0503 bus=1 address=5 endpoints=0x81,0x02\n";

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// Packets written to the device (OUT endpoint 0x02) and their replies.
std::vector<std::vector<std::uint8_t>> sent(const ToolRun& r, int ep = 0x02) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& t : r.on(ep)) out.push_back(t.data);
  return out;
}

// The line the device search prints for a device of the default ids.
std::string examining(int bus, int address) {
  char line[64];
  std::snprintf(line, sizeof line, "Examing %04x:0503 (bus %d, device %d)\n", ZYL_VENDOR_ID_1, bus, address);
  return line;
}

// Calls of one kind in the trace (bulk, claim, release, open, close, ...).
int count(const ToolRun& r, const std::string& kind) {
  int n = 0;
  for (const auto& t : r.trace) n += t.kind == kind;
  return n;
}

// Calls of one kind that succeeded.
int succeeded(const ToolRun& r, const std::string& kind) {
  int n = 0;
  for (const auto& t : r.trace) n += t.kind == kind && t.rc == 0;
  return n;
}

ToolRun download(const Sandbox& box, const std::vector<std::uint8_t>& image, const std::string& scenario,
             std::vector<std::string> extra = {}) {
  box.write("fw.bin", image);
  std::vector<std::string> args = std::move(extra);
  args.push_back("-f");
  args.push_back(box.path("fw.bin"));
  return box.run(FWDOWNLOAD_PATH, args, scenario);
}

TEST(FwDownload, SendsEveryImageSizeInFiftyTwoBytePieces) {
  struct Case {
    std::size_t size;
    std::size_t data_packets;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {52, 1}, {53, 2}, {0x5F000, 7484}};
  for (const auto& c : cases) {
    Sandbox box;
    const auto image = pattern(c.size);
    ToolRun r = download(box, image, kUpdateDevice);
    SCOPED_TRACE("size " + std::to_string(c.size));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto packets = sent(r);
    ASSERT_EQ(packets.size(), c.data_packets + 3);  // handshake, description, data, end
    EXPECT_EQ(word(packets[0], 0), 1u);
    EXPECT_EQ(word(packets[0], 1), 0x5c2e91a7u);
    EXPECT_EQ(word(packets[1], 0), 9u);
    EXPECT_EQ(word(packets[1], 2), 0x20000u);
    EXPECT_EQ(word(packets[1], 3), c.size);
    const std::uint32_t sum = std::accumulate(image.begin(), image.end(), 0u);
    EXPECT_EQ(word(packets[1], 4), sum);
    std::size_t offset = 0;
    for (std::size_t k = 0; k < c.data_packets; ++k) {
      const auto& p = packets[2 + k];
      const std::size_t length = std::min<std::size_t>(52, c.size - offset);
      ASSERT_EQ(word(p, 0), 5u);
      ASSERT_EQ(word(p, 1), offset);
      ASSERT_EQ(word(p, 2), length);
      ASSERT_TRUE(std::equal(image.begin() + static_cast<long>(offset),
                             image.begin() + static_cast<long>(offset + length), p.begin() + 12));
      offset += length;
    }
    EXPECT_EQ(word(packets.back(), 0), 7u);
    EXPECT_NE(r.out.find("done packet successfully ... \n"), std::string::npos);
    if (c.data_packets > 0) {
      EXPECT_NE(r.out.find("PacketCount=" + std::to_string(c.data_packets) + "\n"), std::string::npos);
    }
  }
}

TEST(FwDownload, SumWrapsAndCountsBytesUnsigned) {
  Sandbox box;
  ToolRun r = download(box, std::vector<std::uint8_t>(4, 0xFF), kUpdateDevice);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(word(sent(r)[1], 4), 1020u);
}

TEST(FwDownload, RefusedDataPacketStopsTheDownload) {
  Sandbox box;
  // The third data packet is refused with status 3.
  ToolRun r = download(box, pattern(200), kUpdateDevice + "fault reply=data status=3 skip=2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("PacketCount=3\n\n sentLen = 104data sent failed offset=0x68, 0x3 ... \n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("PacketCount=4"), std::string::npos);
  EXPECT_EQ(sent(r).size(), 5u);  // no end packet
}

TEST(FwDownload, RefusedDescriptionOrEndFailsTheRun) {
  Sandbox box;
  ToolRun r = download(box, pattern(10), kUpdateDevice + "fault reply=describe status=9\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("image info failed 0x9 ... \n"), std::string::npos) << r.out;
  EXPECT_EQ(sent(r).size(), 2u);

  r = download(box, pattern(10), kUpdateDevice + "fault reply=done status=4\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("done packet failed 0x4 ... \n"), std::string::npos) << r.out;
}

// A reply counts only when its command and status words (12 bytes) came; a
// packet only when all 64 bytes went out. A packet that was not sent is not
// answered, so nothing is read for it; neither case is a failed transfer, so
// there is no pause. The image has two data packets.
TEST(FwDownload, ShortRepliesAndShortWritesFailTheirPacket) {
  const std::string opening = "handshake successfully ... \nimage info successfully ... \n";
  const std::string first = "PacketCount=1\ndata sent successfully ... \n";
  const std::string second = "PacketCount=2\ndata sent successfully ... \n";
  const std::string done = "done packet successfully ... \n";
  struct Case {
    std::string fault;
    int status;
    std::string out;  // after the device search
    std::size_t written, read;  // transfers on the OUT and the IN endpoint
  };
  const Case cases[] = {
      // Cut replies: a 4-byte reply holds the right command word and would
      // otherwise read as accepted.
      {"reply=describe short=4", 1, "handshake successfully ... \nlibusb in transfer short: 4 bytes\n"
                                    "image info failed 0x0 ... \n", 2, 2},
      {"reply=describe short=11", 1, "handshake successfully ... \nlibusb in transfer short: 11 bytes\n"
                                     "image info failed 0x0 ... \n", 2, 2},
      {"reply=describe short=12", 0, opening + first + second + done, 5, 5},
      {"reply=describe zero", 1, "handshake successfully ... \nlibusb in transfer short: 0 bytes\n"
                                 "image info failed 0x0 ... \n", 2, 2},
      {"reply=data short=4 skip=1", 1, opening + first + "PacketCount=2\nlibusb in transfer short: 4 bytes\n"
                                       "\n sentLen = 52data sent failed offset=0x0, 0x0 ... \n", 4, 4},
      {"reply=done short=4", 1, opening + first + second + "libusb in transfer short: 4 bytes\n"
                                "done packet failed 0x0 ... \n", 5, 5},
      // The handshake's outcome does not stop the download.
      {"reply=handshake short=4", 0, "libusb in transfer short: 4 bytes\nhandshake failed 0x0 ... \n"
                                     "image info successfully ... \n" + first + second + done, 5, 5},
      // Short writes: the device saw nothing.
      {"write=describe short=40", 1, "handshake successfully ... \nlibusb out transfer short: 40 of 64 bytes\n"
                                     "image info failed 0x0 ... \n", 2, 1},
      {"write=data short=63", 1, opening + "PacketCount=1\nlibusb out transfer short: 63 of 64 bytes\n"
                                 "\n sentLen = 0data sent failed offset=0x0, 0x0 ... \n", 3, 2},
      {"write=done zero", 1, opening + first + second + "libusb out transfer short: 0 of 64 bytes\n"
                             "done packet failed 0x0 ... \n", 5, 4},
      {"write=handshake short=1", 0, "libusb out transfer short: 1 of 64 bytes\nhandshake failed 0x0 ... \n"
                                     "image info successfully ... \n" + first + second + done, 5, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Sandbox box;
    ToolRun r = download(box, pattern(60), kUpdateDevice + "fault " + c.fault + "\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, examining(1, 5) + c.out);
    EXPECT_EQ(r.on(0x02).size(), c.written);
    EXPECT_EQ(r.on(0x81).size(), c.read);
    EXPECT_EQ(r.slept_us(), 0u);
    EXPECT_EQ(count(r, "clear_halt"), 0);
  }
}

TEST(FwDownload, RefusedHandshakeDoesNotStopTheDownload) {
  Sandbox box;
  ToolRun r = download(box, pattern(60), kUpdateDevice + "fault reply=handshake status=5\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("handshake failed 0x5 ... \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("done packet successfully ... \n"), std::string::npos);
}

TEST(FwDownload, InTimeoutClearsBothHaltsAndWaitsTenSeconds) {
  Sandbox box;
  ToolRun r = download(box, pattern(10), kUpdateDevice + "fault reply=describe timeout\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("libusb in transfer failed: LIBUSB_ERROR_TIMEOUT\nimage info failed 0x0 ... \n"),
            std::string::npos)
      << r.out;
  std::vector<int> halts;
  for (const auto& t : r.trace)
    if (t.kind == "clear_halt") halts.push_back(t.ep);
  EXPECT_EQ(halts, (std::vector<int>{0x81, 0x02}));
  EXPECT_EQ(r.slept_us(), 10'000'000u);
  for (const auto& t : r.on(0x81)) EXPECT_EQ(t.raw.find("timeout=7000") != std::string::npos, true);
}

// A failed write costs the same pause; the packet was not sent, so no reply
// is waited for.
TEST(FwDownload, FailedWriteClearsBothHaltsWaitsAndReadsNothing) {
  Sandbox box;
  ToolRun r = download(box, pattern(10), kUpdateDevice + "fault write=describe stall\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, examining(1, 5) +
                       "handshake successfully ... \n"
                       "libusb out transfer failed: LIBUSB_ERROR_PIPE\n"
                       "image info failed 0x0 ... \n");
  std::vector<int> halts;
  for (const auto& t : r.trace)
    if (t.kind == "clear_halt") halts.push_back(t.ep);
  EXPECT_EQ(halts, (std::vector<int>{0x81, 0x02}));
  EXPECT_EQ(r.slept_us(), 10'000'000u);
  EXPECT_EQ(r.on(0x02).size(), 2u);
  EXPECT_EQ(r.on(0x81).size(), 1u);  // the handshake's reply only
}

TEST(FwDownload, UsesInterruptEndpointsWhenTheDeviceHasThem) {
  Sandbox box;
  ToolRun r = download(box, pattern(60),
                   "device vid1:0x0503 endpoints=0x83,0x04 transfer=interrupt\n");
  EXPECT_EQ(r.status, 0) << r.out;
  auto out = r.on(0x04);
  ASSERT_EQ(out.size(), 5u);
  for (const auto& t : out) EXPECT_EQ(t.kind, "interrupt");
}

TEST(FwDownload, SelectsByBusAndAddressAndIgnoresIds) {
  Sandbox box;
  const std::string scenario =
      "device vid1:0x0503 bus=1 address=5 endpoints=0x81,0x02\n"
      "device 0x1234:0x0503 bus=2 address=7 endpoints=0x81,0x02\n";
  ToolRun r = download(box, pattern(30), scenario, {"-p", "2,7", "-d", "1:2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("_open device_path 2,7\n_open device_path 2,7\n"), std::string::npos) << r.out;
  // The packets went to the second device (dev=1 in the trace).
  int to_second = 0;
  for (const auto& t : r.trace)
    if (t.kind == "bulk" && t.raw.find(" dev=1 ") != std::string::npos) ++to_second;
  EXPECT_EQ(to_second, 8);
}

TEST(FwDownload, SelectsByVendorAndProductAndNeedsAnHidInterface) {
  Sandbox box;
  char ids[32];
  std::snprintf(ids, sizeof ids, "%x:503", ZYL_VENDOR_ID_1);
  const std::string scenario =
      "device vid1:0x0504 bus=1 address=2\n"                 // other product
      "device vid1:0x0503 bus=1 address=3 class=255\n"       // not in update state
      "device vid1:0x0503 bus=1 address=4 endpoints=0x81,0x02\n";
  ToolRun r = download(box, pattern(30), scenario, {"-d", ids});
  EXPECT_EQ(r.status, 0) << r.out;
  char line[96];
  std::snprintf(line, sizeof line, "Examing %04x:0504 (bus 1, device 2)\nExaming %04x:0503 (bus 1, device 3)\n",
                ZYL_VENDOR_ID_1, ZYL_VENDOR_ID_1);
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  int to_third = 0;
  for (const auto& t : r.trace)
    if (t.kind == "bulk" && t.raw.find(" dev=2 ") != std::string::npos) ++to_third;
  EXPECT_EQ(to_third, 8);
}

TEST(FwDownload, NoDeviceTriesThreeTimesAndSucceedsQuietly) {
  Sandbox box;
  ToolRun r = download(box, pattern(30), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.slept_us(), 3'000'000u);

  // Without a device the image is not looked at.
  r = box.run(FWDOWNLOAD_PATH, {"-f", box.path("missing.bin")}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// A matching device that cannot be opened, claimed or set up fails the run
// after the three attempts; one whose descriptor cannot be read is no match.
// Whatever was opened or claimed is given back each time.
TEST(FwDownload, MatchingDeviceThatCannotBeUsedOrListedFailsTheRun) {
  struct Case {
    std::string fault;
    int status;
    std::string attempt;  // stdout of each attempt
    std::string err;      // stderr of each attempt
  };
  const Case cases[] = {
      {"open", 1, examining(1, 5) + "libusb_open failed: LIBUSB_ERROR_ACCESS\n", ""},
      {"claim", 1, examining(1, 5) + "libusb_claim_interface failed: LIBUSB_ERROR_BUSY\n", ""},
      {"alt_setting", 1, examining(1, 5) + "libusb_set_interface_alt_setting failed: LIBUSB_ERROR_IO\n", ""},
      {"descriptor", 0, "", "failed to get device descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Sandbox box;
    ToolRun r = download(box, pattern(30), kUpdateDevice + "fault " + c.fault + " times=0\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.attempt + c.attempt + c.attempt);
    EXPECT_EQ(r.err, c.err + c.err + c.err);
    EXPECT_EQ(r.slept_us(), 3'000'000u);
    EXPECT_EQ(count(r, "bulk"), 0);
    EXPECT_EQ(succeeded(r, "open"), count(r, "close"));
    EXPECT_EQ(succeeded(r, "claim"), count(r, "release"));
  }
  // A device list that cannot be read may hide a matching device: no
  // success either.
  {
    Sandbox box;
    ToolRun r = download(box, pattern(30), "fault list times=0\n" + kUpdateDevice);
    EXPECT_EQ(r.status, 1);
    const std::string attempt = "libusb_get_device_list failed: LIBUSB_ERROR_NO_MEM\n";
    EXPECT_EQ(r.out, attempt + attempt + attempt);
    EXPECT_EQ(count(r, "bulk"), 0);
  }
  // A device that fails once is taken at the next attempt.
  for (const char* fault : {"open", "claim", "alt_setting"}) {
    SCOPED_TRACE(fault);
    Sandbox box;
    ToolRun r = download(box, pattern(30), kUpdateDevice + "fault " + fault + "\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.on(0x02).size(), 4u);
    EXPECT_EQ(r.slept_us(), 1'000'000u);
  }
}

// Where libusb cannot start (no usbfs, no event monitor) there is no default
// context to search: the run ends at once with libusb's reason, whatever the
// options and whether or not the image exists, without a device list, a
// retry or an end of a library that never started.
TEST(FwDownload, UsbLibraryThatCannotStartEndsTheRunBeforeAnyDevice) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "%x:503", ZYL_VENDOR_ID_1);
  const std::vector<std::string> option_sets[] = {{}, {"-p", "1,5"}, {"-d", ids}, {"-a", "0x30000"}};
  for (const bool image_exists : {true, false}) {
    for (const auto& options : option_sets) {
      SCOPED_TRACE((options.empty() ? std::string("no options") : options[0]) +
                   (image_exists ? "" : ", no image"));
      Sandbox box;
      if (image_exists) box.write("fw.bin", pattern(30));
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-f", box.path("fw.bin")});
      ToolRun r = box.run(FWDOWNLOAD_PATH, args, "fault init times=0\n" + kUpdateDevice);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "libusb_init failed: LIBUSB_ERROR_OTHER\n");
      EXPECT_EQ(r.out, options.size() == 2 && options[0] == "-a" ? "30000\n" : "");
      std::vector<std::string> calls;
      for (const auto& t : r.trace)
        if (t.raw.rfind("end ", 0) != 0) calls.push_back(t.kind);
      EXPECT_EQ(calls, std::vector<std::string>{"init"});
      EXPECT_EQ(r.slept_us(), 0u);
    }
  }
}

TEST(FwDownload, ReleasesWhatItTook) {
  Sandbox box;
  ToolRun r = download(box, pattern(30), kUpdateDevice);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(count(r, "claim"), 1);
  EXPECT_EQ(count(r, "release"), 1);
  EXPECT_EQ(count(r, "close"), 1);
}

TEST(FwDownload, RefusesAnImageItCannotSendWholeBeforeTheFirstPacket) {
  Sandbox box;
  box.write("big.bin", pattern(0x5F001));
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {box.path("big.bin"), "send_image: " + box.path("big.bin") + " is larger than 389120 bytes\n"},
      // Nobody writes to the FIFO: opening it to read must not wait for one.
      {box.path("fifo"), "send_image: " + box.path("fifo") + " is not a regular file\n"},
      {"/dev/null", "send_image: /dev/null is not a regular file\n"},
      {box.dir(), "send_image: " + box.dir() + " is not a regular file\n"},
      {box.path("missing.bin"), "send_image: cannot open " + box.path("missing.bin") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun r = box.run(FWDOWNLOAD_PATH, {"-f", c.path}, kUpdateDevice);
    ASSERT_FALSE(r.timed_out) << "fwdownload hung on its image";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, examining(1, 5) + c.message);
    EXPECT_EQ(count(r, "bulk"), 0);  // not even the handshake
    EXPECT_EQ(count(r, "claim"), 1);
    EXPECT_EQ(count(r, "release"), 1);
    EXPECT_EQ(count(r, "close"), 1);
  }
}

// Watches a FIFO for readers: a writer waits in a blocking open, which
// returns as soon as anybody opens the FIFO for reading (even one that closes
// it again at once) and otherwise only when a signal ends the wait.
class FifoReaderWatch {
 public:
  explicit FifoReaderWatch(std::string path) : path_(std::move(path)) {
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: the signal ends the waiting open
    sigaction(SIGUSR1, &wake, &saved_);
    writer_ = std::thread([this] {
      tid_ = gettid();
      for (;;) {
        opening_ = true;
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          came_ = true;
          ::close(fd);
          break;
        }
        if (errno != EINTR || stop_) break;
      }
      finished_ = true;
    });
    // The watch starts once the writer sleeps in its open.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!(opening_ && sleeping()) && !finished_ && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(opening_ && !finished_) << "the writer did not wait for a reader";
  }
  ~FifoReaderWatch() {
    reader_came();
    sigaction(SIGUSR1, &saved_, nullptr);
  }
  FifoReaderWatch(const FifoReaderWatch&) = delete;
  FifoReaderWatch& operator=(const FifoReaderWatch&) = delete;

  // Ends the watch: whether a reader opened the FIFO since it started.
  bool reader_came() {
    if (!writer_.joinable()) return came_;
    stop_ = true;
    while (!finished_) {
      pthread_kill(writer_.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    writer_.join();
    return came_;
  }

 private:
  // Whether the writer thread is asleep (in its open, the only place it can).
  bool sleeping() const {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid_.load()) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
  }

  std::string path_;
  struct sigaction saved_ {};
  std::thread writer_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> opening_{false}, stop_{false}, came_{false}, finished_{false};
};

// What the image is, is known before it is opened: a FIFO (and so a device
// node) named as the image is refused without ever being opened for reading.
TEST(FwDownload, RefusesAFifoWithoutOpeningIt) {
  Sandbox box;
  const std::string fifo = box.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    // The watch sees a reader that opens and closes at once.
    FifoReaderWatch watch(fifo);
    ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_TRUE(watch.reader_came());
  }
  FifoReaderWatch watch(fifo);
  ToolRun r = box.run(FWDOWNLOAD_PATH, {"-f", fifo}, kUpdateDevice);
  EXPECT_FALSE(watch.reader_came()) << "the FIFO was opened";
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, examining(1, 5) + "send_image: " + fifo + " is not a regular file\n");
  EXPECT_EQ(count(r, "bulk"), 0);
  EXPECT_EQ(count(r, "release"), 1);
}

// For a run's prepare step: gives the child a mount namespace of its own in
// which an empty file system covers /proc. False when it cannot.
[[maybe_unused]] bool without_proc() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0 &&
         ::access("/proc/self", F_OK) != 0;
}

// That a run succeeded and sent the 60-byte image whole: its size in the
// description, then two data packets.
[[maybe_unused]] void expect_sent_whole(const ToolRun& r, const std::vector<std::uint8_t>& image) {
  EXPECT_EQ(r.status, 0) << r.out;
  const auto packets = sent(r);
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(word(packets[1], 3), 60u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 52, packets[2].begin() + 12));
  EXPECT_TRUE(std::equal(image.begin() + 52, image.end(), packets[3].begin() + 12));
}

// Where /proc is not mounted the checked name is opened again by name: the
// image still goes out whole, through a link too, and what is not a regular
// file is still refused.
TEST(FwDownload, ReadsAndChecksTheImageWithoutProc) {
#if defined(ZYL_TOOLS_SANITIZED)
  GTEST_SKIP() << "the sanitizer runtimes need /proc";
#else
  if (::geteuid() != 0) ZYL_CANNOT_RUN_HERE("covering /proc needs root");
  Sandbox box;
  const auto image = pattern(60);
  box.write("fw.bin", image);
  ASSERT_EQ(symlink(box.path("fw.bin").c_str(), box.path("link.bin").c_str()), 0);
  ASSERT_EQ(mkfifo(box.path("fifo").c_str(), 0600), 0);
  for (const char* name : {"fw.bin", "link.bin"}) {
    SCOPED_TRACE(name);
    ToolRun r = box.run(FWDOWNLOAD_PATH, {"-f", box.path(name)}, kUpdateDevice, std::chrono::minutes(5), without_proc);
    if (r.status == Sandbox::kNotPrepared) ZYL_CANNOT_RUN_HERE("no private mount namespace here");
    expect_sent_whole(r, image);
  }
  FifoReaderWatch watch(box.path("fifo"));
  ToolRun r = box.run(FWDOWNLOAD_PATH, {"-f", box.path("fifo")}, kUpdateDevice, std::chrono::minutes(5),
                      without_proc);
  EXPECT_FALSE(watch.reader_came()) << "the FIFO was opened";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, examining(1, 5) + "send_image: " + box.path("fifo") + " is not a regular file\n");
#endif
}

// Where /proc is not mounted the name is opened a second time after its
// check, and something else may have been renamed over it in between. The
// preload does that rename at the tool's second open of the name. What it
// then opened is sent only when it is the checked file itself (here reached
// through a link to a second name of it); a regular file put in its place is
// refused as replaced, anything else as not a regular file, closed unread and
// with nothing sent, not even the handshake.
TEST(FwDownload, RefusesAnImageReplacedBetweenItsCheckAndItsOpenWithoutProc) {
#if defined(ZYL_TOOLS_SANITIZED)
  GTEST_SKIP() << "the sanitizer runtimes need /proc";
#else
  if (::geteuid() != 0) ZYL_CANNOT_RUN_HERE("covering /proc needs root");
  const auto image = pattern(60);  // begins 0x03
  struct Case {
    std::string what;
    // Makes, in the sandbox, the entry "swap" that is renamed over fw.bin.
    std::function<bool(const Sandbox&)> make;
    std::string message;  // empty: the image goes out
  };
  const Case cases[] = {
      {"another regular file",
       [](const Sandbox& box) {
         box.write("swap", std::vector<std::uint8_t>(60, 0xee));
         return true;
       },
       " was replaced while it was opened\n"},
      {"a FIFO", [](const Sandbox& box) { return mkfifo(box.path("swap").c_str(), 0600) == 0; },
       " is not a regular file\n"},
      {"a link to a second name of the checked file",
       [](const Sandbox& box) {
         return ::link(box.path("fw.bin").c_str(), box.path("twin.bin").c_str()) == 0 &&
                symlink(box.path("twin.bin").c_str(), box.path("swap").c_str()) == 0;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("fw.bin", image);
    ASSERT_TRUE(c.make(box));
    const std::string name = box.path("fw.bin");
    const std::string swap = box.path("swap");
    const std::string preload = std::string(VSCANNER_PATH) + ":" + ZYL_SWAP_ON_REOPEN_PRELOAD;
    const auto swap_at_reopen = [&] {
      ::setenv("LD_PRELOAD", preload.c_str(), 1);
      ::setenv("ZYL_TEST_SWAP_NAME", name.c_str(), 1);
      ::setenv("ZYL_TEST_SWAP_FROM", swap.c_str(), 1);
      return without_proc();
    };
    ToolRun r = box.run(FWDOWNLOAD_PATH, {"-f", name}, kUpdateDevice, std::chrono::minutes(5), swap_at_reopen);
    if (r.status == Sandbox::kNotPrepared) ZYL_CANNOT_RUN_HERE("no private mount namespace here");
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(::access(swap.c_str(), F_OK), 0) << "nothing was renamed over the image";
    if (c.message.empty()) {
      expect_sent_whole(r, image);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, examining(1, 5) + "send_image: " + name + c.message);
      EXPECT_EQ(count(r, "bulk"), 0);
      EXPECT_EQ(count(r, "claim"), 1);
      EXPECT_EQ(count(r, "release"), 1);
      EXPECT_EQ(count(r, "close"), 1);
    }
  }
#endif
}

TEST(FwDownload, AddressOptionIsParsedInAnyBaseAndEchoed) {
  struct Case {
    const char* arg;
    std::uint32_t value;
  };
  const Case cases[] = {{"0x20000", 0x20000}, {"4096", 4096},     {"010", 8},
                        {"0xFFFFFFFF", 0xFFFFFFFF}, {"0X1f", 0x1F}, {"0", 0},
                        {"037777777777", 0xFFFFFFFF}, {"4294967295", 0xFFFFFFFF}, {"0x0000000000020000", 0x20000}};
  for (const auto& c : cases) {
    Sandbox box;
    ToolRun r = download(box, pattern(5), kUpdateDevice, {"-a", c.arg});
    ASSERT_EQ(r.status, 0) << c.arg;
    char echo[16];
    std::snprintf(echo, sizeof echo, "%x\n", c.value);
    EXPECT_EQ(r.out.rfind(echo, 0), 0u) << r.out;
    EXPECT_EQ(word(sent(r)[1], 2), c.value);
  }
}

// -d, -p and -a take their numbers whole: no sign (a minus would wrap around
// to a small number), no blank, no trailing text, nothing out of range. A
// bad number ends the run before any device is looked at.
TEST(FwDownload, RefusesSignedPaddedAndOutOfRangeNumbers) {
  const std::map<std::string, std::string> messages = {
      {"-d", "please specify VID & PID as \"vid:pid\" in hexadecimal format\n"},
      {"-p", "please specify bus number & device number as \"bus,dev\" in decimal format\n"},
      {"-a", "please specify the download address as a 32-bit number in decimal, 0x hexadecimal or 0 octal "
             "format\n"},
  };
  struct Case {
    std::string option, arg;
  };
  const Case cases[] = {
      // Signs: a wrapped -18446744073709551615 is 1, the bus of the device.
      {"-p", " -18446744073709551615,5"}, {"-p", "-18446744073709551615,5"}, {"-p", "1,-18446744073709551611"},
      {"-p", "+1,5"}, {"-p", "1,+5"}, {"-p", "-0,5"},
      {"-d", "-1:503"}, {"-d", "+fff1:503"}, {"-d", "fff1:-fafd"}, {"-d", "0x-1:503"},
      {"-a", " -18446744073709551615"}, {"-a", "-1"}, {"-a", "+1"}, {"-a", "-0x20000"}, {"-a", "0x+1"},
      // Blanks anywhere.
      {"-p", " 1,5"}, {"-p", "1, 5"}, {"-p", "1 ,5"}, {"-p", "1,5 "}, {"-p", "\t1,5"},
      {"-d", " fff1:503"}, {"-d", "fff1: 503"}, {"-d", "fff1:503 "}, {"-d", "fff1:503\n"},
      {"-a", " 1"}, {"-a", "1 "}, {"-a", "0x 1"},
      // Out of range, also past the width of unsigned long.
      {"-p", "256,5"}, {"-p", "1,256"}, {"-p", "99999999999999999999,5"}, {"-p", "4294967297,5"},
      {"-d", "10000:503"}, {"-d", "fff1:10000"}, {"-d", "fffffffffffffffff:503"}, {"-d", "100000001:503"},
      {"-a", "4294967296"}, {"-a", "0x100000000"}, {"-a", "040000000000"}, {"-a", "99999999999999999999"},
      // Not the option's form.
      {"-p", ""}, {"-p", ","}, {"-p", "1,"}, {"-p", ",5"}, {"-p", "0x1,5"}, {"-p", "1.0,5"},
      {"-d", ""}, {"-d", ":"}, {"-d", "fff1:"}, {"-d", ":503"}, {"-d", "0x:503"}, {"-d", "fff1;503"},
      {"-a", ""}, {"-a", "0x"}, {"-a", "08"}, {"-a", "1e3"}, {"-a", "0b1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + " '" + c.arg + "'");
    Sandbox box;
    box.write("fw.bin", pattern(10));
    ToolRun r = box.run(FWDOWNLOAD_PATH, {c.option, c.arg, "-f", box.path("fw.bin")}, kUpdateDevice);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, messages.at(c.option));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(r, "open"), 0);
  }
}

TEST(FwDownload, AcceptsEveryWholeFormOfTheDeviceOptions) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "0x%X:0X0503", ZYL_VENDOR_ID_1);
  const std::vector<std::string> args[] = {{"-d", ids}, {"-p", "001,005"}, {"-p", "1,5"}};
  for (const auto& a : args) {
    SCOPED_TRACE(a[0] + " " + a[1]);
    Sandbox box;
    ToolRun r = download(box, pattern(30), kUpdateDevice, a);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.on(0x02).size(), 4u);
  }
}

TEST(FwDownload, BadCommandLinesEndWithStatusMinusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string vid_msg = "please specify VID & PID as \"vid:pid\" in hexadecimal format\n";
  const std::string path_msg = "please specify bus number & device number as \"bus,dev\" in decimal format\n";
  const Case cases[] = {
      {{"-h"}, "\nUsage: "},
      {{"-?"}, "\nUsage: "},
      {{"-x", "-f", "a"}, "\nUsage: "},
      {{}, "no firmware specified!\n\nUsage: "},
      {{"-d", "12"}, vid_msg.c_str()},
      {{"-d", "zz:1"}, vid_msg.c_str()},
      {{"-d", "10000:1"}, vid_msg.c_str()},
      {{"-d", "1:2:3"}, vid_msg.c_str()},
      {{"-p", "1"}, path_msg.c_str()},
      {{"-p", "1,x"}, path_msg.c_str()},
      {{"-p", "256,1"}, path_msg.c_str()},
      {{"-p", "-1,2"}, path_msg.c_str()},
      {{"-a", "xyz", "-f", "a"}, "download address"},
      {{"-a", "0x100000000", "-f", "a"}, "download address"},
      {{"-a", "12ab", "-f", "a"}, "download address"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    ToolRun r = box.run(FWDOWNLOAD_PATH, c.args, kUpdateDevice);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, 255) << joined;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << ": " << r.err;
    EXPECT_TRUE(r.on(0x02).empty()) << joined;
  }
  Sandbox box;
  ToolRun r = box.run(FWDOWNLOAD_PATH, {"-h"}, "");
  EXPECT_EQ(r.err,
            "\nUsage: " FWDOWNLOAD_PATH " [-d vid:pid] [-p bus,addr] [-a address] -f firmware\n"
            "  -d <vid:pid>   -- Target device, as an USB VID:PID\n"
            "  -p <bus,addr>  -- Target device, as a libusb bus number and device address path\n"
            "  -f frimware    -- firmware path to download\n"
            "  -a address     -- firmware download address\n");
}

}  // namespace
