// Writes and reads the library's on-host finger databases ("/usr/ZYL_<user>")
// at any path, for tests that look at them from outside the service (the
// boot test, scripts/boot_test, on a container's root):
//
//   zyl_finger_db_tool write FILE NAME...  one enrolled record per finger name,
//                                          as the library's enrolment leaves it
//   zyl_finger_db_tool show FILE           the names of the records in use, one
//                                          a line; "(templates)" once when free
//                                          records still hold template bytes;
//                                          "(no database)" when there is no file
//
// Exit status 0, 1 when the file cannot be written or read (the library's
// code on standard error), 2 for a wrong command line.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/finger_database.h"

namespace db = zyl::device::fingerdb;

namespace {

int usage() {
  std::fprintf(stderr, "usage: zyl_finger_db_tool write FILE NAME...\n       zyl_finger_db_tool show FILE\n");
  return 2;
}

int write(const std::string &file, const std::vector<std::string> &fingers) {
  if (fingers.size() > db::kRecordCount) return usage();
  for (const std::string &name : fingers)
    if (!db::ValidFingerName(name.c_str())) return usage();
  std::vector<std::uint8_t> image(db::kPlainSize);
  const db::Plain plain(image.data(), db::kPlainSize);
  db::FormatBlank(plain);
  auto staged = std::make_unique<db::StagingArea>();
  staged->fill(0x5A);
  for (std::size_t i = 0; i < fingers.size(); ++i) db::RecordAt(plain, i).enrol(fingers[i], *staged);
  if (const int rc = db::WriteDatabase(file, plain); rc != 0) {
    std::fprintf(stderr, "cannot write %s: %d\n", file.c_str(), rc);
    return 1;
  }
  return 0;
}

int show(const std::string &file) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) {
    std::printf("(no database)\n");
    return 0;
  }
  std::vector<std::uint8_t> image(db::kPlainSize);
  const db::Plain plain(image.data(), db::kPlainSize);
  if (const int rc = db::ReadDatabase(file, plain); rc != 0) {
    std::fprintf(stderr, "cannot read %s: %d\n", file.c_str(), rc);
    return 1;
  }
  bool templatesLeft = false;
  for (std::size_t r = 0; r < db::kRecordCount; ++r) {
    const db::RecordView record = db::RecordAt(plain, r);
    if (record.in_use()) {
      const auto name = record.name();
      const auto *bytes = reinterpret_cast<const char *>(name.data());
      std::printf("%.*s\n", static_cast<int>(strnlen(bytes, name.size())), bytes);
    } else if (record.slot(0)[0] != 0) {
      templatesLeft = true;
    }
  }
  if (templatesLeft) std::printf("(templates)\n");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "write") == 0) return write(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return show(argv[2]);
  return usage();
}
