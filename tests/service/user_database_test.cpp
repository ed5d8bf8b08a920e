// The framework's user database as an instance may find it: readable (also
// in SQLite's write-ahead-log mode with no other program holding it open),
// or not at all. A user is then unknown, as for a user the table lacks, and
// the log says why at warning priority.
#include <QSqlDatabase>
#include <QSqlQuery>

#include <string>
#include <vector>

#include "service_workers_fixture.h"

namespace zyl::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr char kDatabase[] = "/opt/vantor/db/vantor.db";

// What lies at the database's path when the instance starts.
enum class Found { kUsers, kUsersInWalMode, kNotADatabase, kNoUserTable, kNothing };

struct DatabaseCase {
  const char *name;
  Found found;
  // Mounts of the instance (StartOptions::inNamespace).
  const char *mounts;
  // The warning each lookup gives ("" for none): its start and the reason
  // that follows the path.
  const char *step;
  const char *reason;
};
void PrintTo(const DatabaseCase &c, std::ostream *out) { *out << c.name; }

class UserDatabase : public ServiceWorkersTest, public ::testing::WithParamInterface<DatabaseCase> {
 protected:
  // Runs `sql` on a connection of its own to the database as the instance
  // will find it; creates the file when missing.
  void runSql(const std::vector<QString> &statements) {
    const QString connection = QStringLiteral("user-database-test");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
      db.setDatabaseName(QString::fromStdString(bus().hostPath(kDatabase).string()));
      ASSERT_TRUE(db.open());
      QSqlQuery query(db);
      for (const QString &sql : statements) ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
      db.close();
    }
    QSqlDatabase::removeDatabase(connection);
  }

  // The raw datagrams (priority first) of this instance that hold `fragment`.
  Names datagrams(const std::string &fragment) {
    const std::string tag = "[" + std::to_string(bus().pid(instance_)) + "]: ";
    Names out;
    for (const std::string &line : bus().syslog().raw())
      if (line.find(tag) != std::string::npos && line.find(fragment) != std::string::npos) out.push_back(line);
    return out;
  }
};

TEST_P(UserDatabase, EveryLookupFindsTheUserOrLogsAsAWarningWhyTheDatabaseCannotBeRead) {
  const DatabaseCase &c = GetParam();
  const fs::path file = bus().hostPath(kDatabase);
  switch (c.found) {
    case Found::kUsers:
      bus().writeUserDatabase({"alice"});
      break;
    case Found::kUsersInWalMode:
      bus().writeUserDatabase({"alice"});
      // The mode stays in the file; closing the last connection folds the
      // log back in and removes both files beside it.
      runSql({QStringLiteral("PRAGMA journal_mode=WAL")});
      ASSERT_FALSE(fs::exists(file.string() + "-wal"));
      ASSERT_FALSE(fs::exists(file.string() + "-shm"));
      ASSERT_EQ(readFileBytes(file).substr(18, 2), std::string("\x02\x02", 2)) << "write-ahead-log mode";
      break;
    case Found::kNotADatabase:
      makeFolders(file.parent_path());
      std::ofstream(file) << std::string(4096, 'x');
      break;
    case Found::kNoUserTable:
      makeFolders(file.parent_path());
      runSql({QStringLiteral("CREATE TABLE users (user_id TEXT)"), QStringLiteral("INSERT INTO users VALUES ('alice')")});
      break;
    case Found::kNothing:
      break;
  }
  storeFinger("alice", "alice_01_thumb");
  StartOptions options;
  options.inNamespace = c.mounts;
  startWith(bus().scannerEnv(""), options);

  const std::string warning = std::string("cannot ") + c.step + " the framework's user database " + kDatabase + ": ";
  if (*c.step == 0) {
    EXPECT_EQ(list("alice"), Names{"thumb"});
    EXPECT_EQ(list("bob"), Names{}) << "a user the table lacks";
    EXPECT_TRUE(datagrams("user database").empty()) << diagnostics();
    return;
  }
  // Twice: each lookup that fails says so.
  for (int round = 0; round < 2; ++round) EXPECT_EQ(list("alice"), Names{}) << round;
  rename("alice", "thumb", "index");
  remove("alice", "thumb");
  removeAll("alice");
  EXPECT_EQ(filesOf("alice"), Names{"alice_01_thumb"}) << "an unknown user's fingers are left alone";
  const Names lines = datagrams("user database");
  ASSERT_EQ(lines.size(), 5u) << "one line for each of the five lookups\n" << diagnostics();
  for (const std::string &line : lines) {
    EXPECT_EQ(line.substr(0, 4), "<12>") << "a warning: " << line;
    EXPECT_NE(line.find("vyx-fingerprint-driver    userExists   " + warning + c.reason), std::string::npos) << line;
    EXPECT_NE(line.find("every user counts as unknown"), std::string::npos) << line;
  }
  if (c.found == Found::kNothing) {
    EXPECT_FALSE(fs::exists(file)) << "a missing database is not created";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UserDatabase,
    ::testing::Values(
        DatabaseCase{"Readable", Found::kUsers, "", "", ""},
        // SQLite makes the "-wal" and "-shm" files beside it to read it: the
        // unit lets the service write that folder.
        DatabaseCase{"WriteAheadLogWithoutItsFilesInAFolderThatMayBeWritten", Found::kUsersInWalMode, "", "", ""},
        // The same behind a read-only folder, as the unit's sandbox had it.
        DatabaseCase{"WriteAheadLogWithoutItsFilesInAReadOnlyFolder", Found::kUsersInWalMode,
                     "mount --bind /opt/vantor/db /opt/vantor/db\nmount -o remount,bind,ro /opt/vantor/db\n", "read",
                     "unable to open database file (SQLite error 14)"},
        DatabaseCase{"NotADatabase", Found::kNotADatabase, "", "read", "file is not a database (SQLite error 26)"},
        DatabaseCase{"WithoutTheUserTable", Found::kNoUserTable, "", "read", "no such table: user (SQLite error 1)"},
        DatabaseCase{"Missing", Found::kNothing, "", "open",
                     "unable to open database file (SQLite error 14; No such file or directory)"}),
    [](const ::testing::TestParamInfo<DatabaseCase> &info) { return info.param.name; });

}  // namespace
}  // namespace zyl::test
