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
// Exit status 0; 1 when the file cannot be written or read (the library's
// code on standard error); 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "finger_db_files.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: zyl_finger_db_tool write FILE NAME...\n       zyl_finger_db_tool show FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  namespace db = zyl::device::fingerdb;
  if (argc >= 4 && std::strcmp(argv[1], "write") == 0) {
    const std::vector<std::string> fingers(argv + 3, argv + argc);
    if (fingers.size() > db::kRecordCount) return usage();
    for (const std::string &name : fingers)
      if (!db::ValidFingerName(name.c_str())) return usage();
    if (const int rc = zyl::test::writeFingerDatabase(argv[2], fingers); rc != 0) {
      std::fprintf(stderr, "cannot write %s: %d\n", argv[2], rc);
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) {
    const std::vector<std::string> names = zyl::test::fingersInDatabase(argv[2]);
    if (names.size() == 1 && names[0].rfind("(unreadable", 0) == 0) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[2], names[0].c_str());
      return 1;
    }
    for (const std::string &name : names) std::printf("%s\n", name.c_str());
    return 0;
  }
  return usage();
}
