// fwdownload: downloads a firmware image to a scanner waiting in its
// firmware-update state, over libusb-1.0 only.
//
// The exchange is a sequence of 64-byte packets of sixteen little-endian
// 32-bit words: a handshake, the image description (address, size, byte
// sum), the image in 52-byte pieces, and an end packet. The device answers
// every packet with command + 1 in word 0 and a status in word 2 (0 accepted).

#include <fcntl.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zyl_config.h"

namespace {

constexpr std::uint16_t kDefaultProductId = 0x0503;
constexpr std::uint32_t kDefaultAddress = 0x20000;
constexpr std::uint32_t kHandshakeWord = 0x5c2e91a7;
constexpr int kPacketBytes = 64;
constexpr int kReplyBytes = 12;           // words 0 to 2: command, offset, status
constexpr std::size_t kPieceBytes = 52;   // bytes 12..63 of a data packet
constexpr std::size_t kWorkArea = 0x5F000;  // largest image the device takes
constexpr unsigned kTimeoutMs = 7000;
constexpr unsigned kOpenAttempts = 3;

enum Command : std::uint32_t {
  kHandshake = 1,
  kData = 5,
  kEndOfImage = 7,
  kImageDescription = 9,
  kTwoValue = 11,
};

using Packet = std::array<std::uint8_t, kPacketBytes>;
using BusAndAddress = std::pair<std::uint32_t, std::uint32_t>;

void put_word(Packet& p, int index, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(index * 4 + i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t word(const Packet& p, int index) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[static_cast<std::size_t>(index * 4 + i)];
  return v;
}

Packet make_packet(std::uint32_t command, std::uint32_t w1 = 0, std::uint32_t w2 = 0, std::uint32_t w3 = 0,
                   std::uint32_t w4 = 0) {
  Packet p{};
  put_word(p, 0, command);
  put_word(p, 1, w1);
  put_word(p, 2, w2);
  put_word(p, 3, w3);
  put_word(p, 4, w4);
  return p;
}

bool accepted(const Packet& reply, std::uint32_t command) {
  return word(reply, 0) == command + 1 && word(reply, 2) == 0;
}

// The link to one device in update state, for the program's lifetime.
class DeviceLink {
 public:
  DeviceLink(std::uint16_t vid, std::uint16_t pid, std::optional<BusAndAddress> path,
             std::string path_text)
      : vendor_id_(vid), product_id_(pid), path_(path), path_text_(std::move(path_text)),
        start_status_(libusb_init(nullptr)) {}
  ~DeviceLink() {
    if (handle_) {
      libusb_release_interface(handle_, interface_);
      libusb_close(handle_);
    }
    // A library that did not start has no default context to end.
    if (start_status_ == 0) libusb_exit(nullptr);
  }
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // What libusb_init answered. Without a start there is no default context,
  // and every other libusb call on it would dereference a null pointer.
  int start_status() const { return start_status_; }

  // Opens the device unless it is open already: 0 when a handle is held.
  int open_with_retry() {
    if (!handle_) handle_ = search_and_open();
    return handle_ ? 0 : -3;
  }

  // Whether a search failed rather than found nothing: the device list
  // could not be read (a matching device may be there), or a matching device
  // could not be opened, claimed or set up (it is there but cannot take the
  // image).
  bool search_failed() const { return search_failed_; }

  // One packet out, one reply back. A packet counts as sent only when all
  // its bytes went out, and a reply only when its command and status words
  // arrived; anything less comes back as a zero reply, whose word 0 is never
  // command + 1, so the packet fails its reply test. A packet that was not
  // sent has no reply to wait for.
  Packet exchange(Packet packet) {
    const int sent = transfer(packet.data(), false, "write");
    if (sent >= 0 && sent < kPacketBytes)
      std::printf("libusb out transfer short: %d of %d bytes\n", sent, kPacketBytes);
    if (sent != kPacketBytes) return Packet{};
    Packet reply{};
    const int got = transfer(reply.data(), true, "read");
    if (got >= 0 && got < kReplyBytes) std::printf("libusb in transfer short: %d bytes\n", got);
    if (got < kReplyBytes) return Packet{};
    return reply;
  }

 private:
  libusb_device_handle* search_and_open();
  int transfer(std::uint8_t* data, bool in, const char* what);

  std::uint16_t vendor_id_;
  std::uint16_t product_id_;
  std::optional<BusAndAddress> path_;
  std::string path_text_;
  int start_status_;
  libusb_device_handle* handle_ = nullptr;
  bool search_failed_ = false;
  const int interface_ = 0;
  const int alt_setting_ = 0;
  const std::uint8_t class_ = 3, subclass_ = 0, protocol_ = 0;
  std::uint8_t in_type_ = 0, out_type_ = 0;
  std::uint8_t in_ep_ = 0, out_ep_ = 0;
};

libusb_device_handle* DeviceLink::search_and_open() {
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(nullptr, &list);
  if (count < 0) {
    std::printf("libusb_get_device_list failed: %s\n", libusb_error_name(static_cast<int>(count)));
    search_failed_ = true;
    return nullptr;
  }
  libusb_device* found = nullptr;
  const libusb_interface_descriptor* setting = nullptr;
  libusb_config_descriptor* config = nullptr;
  for (ssize_t i = 0; i < count && !found; ++i) {
    libusb_device* dev = list[i];
    if (path_) {
      std::printf("%s device_path %s\n", "_open", path_text_.c_str());
      if (libusb_get_bus_number(dev) != path_->first || libusb_get_device_address(dev) != path_->second) continue;
    } else {
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(dev, &desc) != 0) {
        std::fprintf(stderr, "failed to get device descriptor");
        libusb_free_device_list(list, 1);
        return nullptr;
      }
      std::printf("Examing %04x:%04x (bus %d, device %d)\n", desc.idVendor, desc.idProduct,
                  libusb_get_bus_number(dev), libusb_get_device_address(dev));
      if (desc.idVendor != vendor_id_ || desc.idProduct != product_id_) continue;
    }
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_config_descriptor(dev, 0, &cfg) != 0) continue;
    if (interface_ < cfg->bNumInterfaces && alt_setting_ < cfg->interface[interface_].num_altsetting) {
      const libusb_interface_descriptor* s = &cfg->interface[interface_].altsetting[alt_setting_];
      if (s->bInterfaceClass == class_ && s->bInterfaceSubClass == subclass_ &&
          s->bInterfaceProtocol == protocol_) {
        found = dev;
        setting = s;
        config = cfg;
        continue;
      }
    }
    libusb_free_config_descriptor(cfg);
  }
  if (!found) {
    libusb_free_device_list(list, 1);
    return nullptr;
  }

  libusb_device_handle* h = nullptr;
  int rc = libusb_open(found, &h);
  if (rc != 0) {
    std::printf("libusb_open failed: %s\n", libusb_error_name(rc));
    search_failed_ = true;
    libusb_free_config_descriptor(config);
    libusb_free_device_list(list, 1);
    return nullptr;
  }
  bool claimed = false;
  const char* failed = nullptr;
  if ((rc = libusb_set_auto_detach_kernel_driver(h, 1)) != 0) {
    failed = "libusb_set_auto_detach_kernel_driver";
  } else if ((rc = libusb_claim_interface(h, interface_)) != 0) {
    failed = "libusb_claim_interface";
  } else {
    claimed = true;
    if ((rc = libusb_set_interface_alt_setting(h, interface_, alt_setting_)) != 0)
      failed = "libusb_set_interface_alt_setting";
  }
  if (failed) {
    std::printf("%s failed: %s\n", failed, libusb_error_name(rc));
    search_failed_ = true;
    if (claimed) libusb_release_interface(h, interface_);
    libusb_close(h);
    libusb_free_config_descriptor(config);
    libusb_free_device_list(list, 1);
    return nullptr;
  }
  for (int e = 0; e < setting->bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor& ep = setting->endpoint[e];
    if (ep.bEndpointAddress & 0x80) {
      in_ep_ = ep.bEndpointAddress;
      in_type_ = ep.bmAttributes;
    } else {
      out_ep_ = ep.bEndpointAddress;
      out_type_ = ep.bmAttributes;
    }
  }
  libusb_free_config_descriptor(config);
  libusb_free_device_list(list, 1);
  return h;
}

int DeviceLink::transfer(std::uint8_t* data, bool in, const char* what) {
  const std::uint8_t ep = in ? in_ep_ : out_ep_;
  const std::uint8_t type = in ? in_type_ : out_type_;
  if (ep == 0) {
    std::printf(in ? "%s no IN endpoint\n" : "%s no OUT endpoint\n", what);
    return -1;
  }
  int done = 0;
  int rc;
  if (type == LIBUSB_TRANSFER_TYPE_BULK)
    rc = libusb_bulk_transfer(handle_, ep, data, kPacketBytes, &done, kTimeoutMs);
  else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
    rc = libusb_interrupt_transfer(handle_, ep, data, kPacketBytes, &done, kTimeoutMs);
  else
    return -1;
  if (rc == 0) return done;
  libusb_clear_halt(handle_, in_ep_);
  libusb_clear_halt(handle_, out_ep_);
  sleep(10);
  std::printf(in ? "libusb in transfer failed: %s\n" : "libusb out transfer failed: %s\n", libusb_error_name(rc));
  return rc == LIBUSB_ERROR_TIMEOUT ? -2 : -1;
}

bool handshake(DeviceLink& link) {
  Packet reply = link.exchange(make_packet(kHandshake, kHandshakeWord));
  if (accepted(reply, kHandshake)) {
    std::puts("handshake successfully ... ");
    return true;
  }
  std::printf("handshake failed 0x%x ... \n", word(reply, 2));
  return false;
}

// Command 11 carries two caller values; the download sequence does not use
// it, but the device's protocol offers it.
[[maybe_unused]] bool two_value_command(DeviceLink& link, std::uint32_t value1, std::uint32_t value2) {
  Packet reply = link.exchange(make_packet(kTwoValue, value1, value2));
  if (accepted(reply, kTwoValue)) {
    std::puts("image info successfully ... ");
    return true;
  }
  std::printf("image info failed 0x%x ... \n", word(reply, 2));
  return false;
}

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the caller closes what this answers.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void say_cannot_open(const char* path) { std::printf("%s: cannot open %s\n", "send_image", path); }

void say_not_regular(const char* path) { std::printf("%s: %s is not a regular file\n", "send_image", path); }

void say_replaced(const char* path) {
  std::printf("%s: %s was replaced while it was opened\n", "send_image", path);
}

// Opens the image for reading only once its name is known to lead to a
// regular file, so that a device node named by mistake is not opened (some
// act on open or close) and a FIFO never waits for a writer. An O_PATH
// descriptor names the file without opening it, and fstat tells what it is.
// The file is then opened through /proc/self/fd, which reaches the very file
// that descriptor holds whatever has become of the name meanwhile: nothing
// put in its place can be opened instead. Where /proc is not mounted the name
// is opened again, without blocking, and may then lead elsewhere: what was
// opened must be a regular file and the very file that was checked (same
// device and inode; the O_PATH descriptor keeps the checked file alive, so
// its inode number cannot pass to another file meanwhile). Anything else is
// closed unread.
// Answers -1 after saying why.
int open_regular_file(const char* path) {
  const FileDescriptor named(::open(path, O_PATH | O_CLOEXEC));
  if (named.get() < 0) {
    say_cannot_open(path);
    return -1;
  }
  struct stat checked {};
  if (fstat(named.get(), &checked) != 0 || !S_ISREG(checked.st_mode)) {
    say_not_regular(path);
    return -1;
  }
  const std::string same_file = "/proc/self/fd/" + std::to_string(named.get());
  int fd = ::open(same_file.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    say_cannot_open(path);
    return -1;
  }
  FileDescriptor opened(fd);
  struct stat st {};
  if (fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    say_not_regular(path);
    return -1;
  }
  if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
    say_replaced(path);
    return -1;
  }
  return opened.release();
}

// Reads the whole image before the first packet goes out: the bytes summed
// are the bytes sent, whatever happens to the file meanwhile, and an image
// that cannot be sent whole costs no packet. Answers nothing on any failure,
// after saying why.
std::optional<std::vector<std::uint8_t>> load_image(const char* path) {
  const FileDescriptor file(open_regular_file(path));
  if (file.get() < 0) return std::nullopt;
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    say_not_regular(path);
    return std::nullopt;
  }
  // The device's work area holds 0x5F000 bytes: a larger image would overrun
  // it. The read goes one byte further to see a file that grew meanwhile.
  const auto too_large = [path] {
    std::printf("%s: %s is larger than %zu bytes\n", "send_image", path, kWorkArea);
    return std::nullopt;
  };
  if (static_cast<std::uintmax_t>(st.st_size) > kWorkArea) return too_large();
  std::vector<std::uint8_t> image(kWorkArea + 1);
  std::size_t got = 0;
  while (got < image.size()) {
    const ssize_t n = ::read(file.get(), image.data() + got, image.size() - got);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::printf("%s: cannot read %s\n", "send_image", path);
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > kWorkArea) return too_large();
  image.resize(got);
  return image;
}

bool send_image(DeviceLink& link, const std::vector<std::uint8_t>& image, std::uint32_t value,
                std::uint32_t address) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : image) sum += b;

  Packet reply = link.exchange(
      make_packet(kImageDescription, value, address, static_cast<std::uint32_t>(image.size()), sum));
  if (!accepted(reply, kImageDescription)) {
    std::printf("image info failed 0x%x ... \n", word(reply, 2));
    return false;
  }
  std::puts("image info successfully ... ");

  std::size_t offset = 0;
  int packets = 0;
  for (;;) {
    const std::size_t length = std::min(kPieceBytes, image.size() - offset);
    if (length == 0) {
      reply = link.exchange(make_packet(kEndOfImage));
      if (accepted(reply, kEndOfImage)) {
        std::puts("done packet successfully ... ");
        return true;
      }
      std::printf("done packet failed 0x%x ... \n", word(reply, 2));
      return false;
    }
    std::printf("PacketCount=%d\n", ++packets);
    Packet data = make_packet(kData, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
    std::memcpy(data.data() + 12, image.data() + offset, length);
    reply = link.exchange(data);
    if (!accepted(reply, kData)) {
      std::printf("\n sentLen = %d", static_cast<int>(offset));
      std::printf("data sent failed offset=0x%x, 0x%x ... \n", word(reply, 1), word(reply, 2));
      return false;
    }
    std::puts("data sent successfully ... ");
    offset += length;
  }
}

void usage(const char* program) {
  std::fprintf(stderr, "\nUsage: %s [-d vid:pid] [-p bus,addr] [-a address] -f firmware\n", program);
  std::fprintf(stderr, "  -d <vid:pid>   -- Target device, as an USB VID:PID\n");
  std::fprintf(stderr, "  -p <bus,addr>  -- Target device, as a libusb bus number and device address path\n");
  std::fprintf(stderr, "  -f frimware    -- firmware path to download\n");
  std::fprintf(stderr, "  -a address     -- firmware download address\n");
}

// Reads all of text as one unsigned number of at most max: the digits of the
// base and nothing else. The C readers would skip blanks and take a minus
// sign as a wrap-around ("-18446744073709551615" reads as 1), so a sign, a
// blank or trailing text is refused. Base 16 takes an optional 0x, as %x
// does; base 0 chooses like strtoul: 0x hexadecimal, a leading 0 octal, else
// decimal.
std::optional<std::uint32_t> parse_number(std::string_view text, int base, std::uint32_t max) {
  const bool hex_prefix = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (base == 0) base = hex_prefix ? 16 : text.size() > 1 && text[0] == '0' ? 8 : 10;
  if (base == 16 && hex_prefix) text.remove_prefix(2);
  std::uint32_t value = 0;
  const char* const last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value, base);
  if (error != std::errc{} || end != last || value > max) return std::nullopt;
  return value;
}

// Reads "x<sep>y", two numbers of parse_number's form and nothing else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_pair(std::string_view text, char sep, int base,
                                                                  std::uint32_t max) {
  const auto at = text.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  const auto first = parse_number(text.substr(0, at), base, max);
  const auto second = parse_number(text.substr(at + 1), base, max);
  if (!first || !second) return std::nullopt;
  return std::make_pair(*first, *second);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t vid = ZYL_VENDOR_ID_1;
  std::uint16_t pid = kDefaultProductId;
  std::optional<BusAndAddress> path;
  std::string path_text;
  const char* firmware = nullptr;
  std::uint32_t address = kDefaultAddress;

  int opt;
  while ((opt = getopt(argc, argv, "?hd:p:f:a:")) != -1) {
    switch (opt) {
      case 'd': {
        // Ids are 16-bit: a value that does not fit is refused like a bad form.
        const auto ids = parse_pair(optarg, ':', 16, 0xFFFF);
        if (!ids) {
          std::fprintf(stderr, "please specify VID & PID as \"vid:pid\" in hexadecimal format\n");
          return -1;
        }
        vid = static_cast<std::uint16_t>(ids->first);
        pid = static_cast<std::uint16_t>(ids->second);
        break;
      }
      case 'p': {
        // Bus numbers and device addresses are 8-bit in USB.
        const auto bus_and_address = parse_pair(optarg, ',', 10, 0xFF);
        if (!bus_and_address) {
          std::fprintf(stderr, "please specify bus number & device number as \"bus,dev\" in decimal format\n");
          return -1;
        }
        path = bus_and_address;
        path_text = optarg;
        break;
      }
      case 'f':
        firmware = optarg;
        break;
      case 'a': {
        // The address travels in one 32-bit word of the description.
        const auto value = parse_number(optarg, 0, std::numeric_limits<std::uint32_t>::max());
        if (!value) {
          std::fprintf(stderr,
                       "please specify the download address as a 32-bit number in decimal, 0x hexadecimal or 0 "
                       "octal format\n");
          return -1;
        }
        address = *value;
        std::printf("%x\n", address);
        break;
      }
      default:
        usage(argv[0]);
        return -1;
    }
  }
  if (!firmware) {
    std::fprintf(stderr, "no firmware specified!\n");
    usage(argv[0]);
    return -1;
  }

  DeviceLink link(vid, pid, path, path_text);
  if (link.start_status() != 0) {
    std::fprintf(stderr, "libusb_init failed: %s\n", libusb_error_name(link.start_status()));
    return 1;
  }
  bool held = false;
  for (unsigned attempt = 0; attempt < kOpenAttempts && !held; ++attempt) {
    held = link.open_with_retry() == 0;
    if (!held) sleep(1);
  }
  // No matching device is not an error of the download; a matching device
  // that cannot be used, or a device list that cannot be read, is, like a
  // download that was attempted and failed.
  if (!held) return link.search_failed() ? 1 : 0;
  // Checked before the first packet: a refused image ends the run with the
  // scanner released and untouched.
  const auto image = load_image(firmware);
  if (!image) return 1;
  handshake(link);  // a refused handshake does not stop the download
  return send_image(link, *image, 0, address) ? 0 : 1;
}
