// The library's on-host finger databases ("/usr/ZYL_<user>") written and read
// at any path, as tests look at them from outside the service.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/finger_database.h"

namespace zyl::test {

// Writes `file` with one enrolled record per finger name (at most ten, each
// a valid finger name), as the library's own enrolment leaves it; the
// library's answer, 0 or -233.
inline int writeFingerDatabase(const std::string &file, const std::vector<std::string> &fingers) {
  namespace db = zyl::device::fingerdb;
  std::vector<std::uint8_t> image(db::kPlainSize);
  const db::Plain plain(image.data(), db::kPlainSize);
  db::FormatBlank(plain);
  auto staged = std::make_unique<db::StagingArea>();
  staged->fill(0x5A);
  for (std::size_t i = 0; i < fingers.size() && i < db::kRecordCount; ++i) db::RecordAt(plain, i).enrol(fingers[i], *staged);
  return db::WriteDatabase(file, plain);
}

// What `file` holds: the names of its records in use, in order, then
// "(templates)" once when free records still hold template bytes;
// "(no database)" when there is no file, "(unreadable: <code>)" when the
// library cannot read it.
inline std::vector<std::string> fingersInDatabase(const std::string &file) {
  namespace db = zyl::device::fingerdb;
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return {"(no database)"};
  std::vector<std::uint8_t> image(db::kPlainSize);
  const db::Plain plain(image.data(), db::kPlainSize);
  if (const int rc = db::ReadDatabase(file, plain); rc != 0) return {"(unreadable: " + std::to_string(rc) + ")"};
  std::vector<std::string> names;
  bool templatesLeft = false;
  for (std::size_t r = 0; r < db::kRecordCount; ++r) {
    const db::RecordView record = db::RecordAt(plain, r);
    if (record.in_use()) {
      const auto name = record.name();
      const auto *bytes = reinterpret_cast<const char *>(name.data());
      names.emplace_back(bytes, strnlen(bytes, name.size()));
    } else if (record.slot(0)[0] != 0) {
      templatesLeft = true;
    }
  }
  if (templatesLeft) names.push_back("(templates)");
  return names;
}

}  // namespace zyl::test
