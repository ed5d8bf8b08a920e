#include "user_database.h"

#include <sys/stat.h>

#include <cerrno>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include "service_log.h"
#include "store_log.h"

namespace vyx {

namespace {

// A framework database that cannot be opened or read makes every user
// unknown: listing answers nothing and enrolment and verification refuse,
// which the caller cannot tell from a user who is not there. The warning
// says which step failed and SQLite's own reason (for example "unable to
// open database file" when the database is missing, or when it is in
// write-ahead-log mode and its folder cannot be written). It is logged for
// every lookup that fails, not once: the cause is of the moment (a folder
// made read-only, the file being replaced, a lock), and an administrator who
// mends it calls again and must see whether that call still fails. Only
// root may call, one line a call, so the log grows no faster than the
// caller asks.
void logUserDatabaseFailure(const char *step, const QString &database, const QSqlError &error) {
  QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
  QStringList details;
  if (!error.nativeErrorCode().isEmpty()) details << QStringLiteral("SQLite error %1").arg(error.nativeErrorCode());
  // SQLite says the same when the file is not there at all.
  struct stat st;
  if (::stat(QFile::encodeName(database).constData(), &st) != 0) details << errnoText(errno);
  if (!details.isEmpty()) reason += QStringLiteral(" (%1)").arg(details.join(QStringLiteral("; ")));
  logWarning("vyx-fingerprint-driver    userExists   cannot %s the framework's user database %s: %s; every user "
             "counts as unknown",
             step, loggable(database).constData(), loggable(reason).constData());
}

}  // namespace

bool userExists(const QString &userId, const QString &database) {
  // A connection of its own for each lookup, removed again afterwards, so
  // repeated calls never clash over a connection name.
  static int counter = 0;
  const QString connection = QStringLiteral("vyx-userdb-%1").arg(++counter);
  bool found = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(database);
    // Read-only: opening never creates a missing database.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (db.open()) {
      {
        QSqlQuery query(db);
        if (!query.prepare(QStringLiteral("SELECT * FROM user WHERE user_id = :user_id"))) {
          logUserDatabaseFailure("read", database, query.lastError());
        } else {
          query.bindValue(QStringLiteral(":user_id"), userId, QSql::In);
          if (!query.exec()) {
            logUserDatabaseFailure("read", database, query.lastError());
          } else {
            found = query.next();
            // A step that fails (a damaged page) is no row either.
            if (!found && query.lastError().isValid()) logUserDatabaseFailure("read", database, query.lastError());
          }
        }
      }
      db.close();
    } else {
      logUserDatabaseFailure("open", database, db.lastError());
    }
  }
  QSqlDatabase::removeDatabase(connection);
  return found;
}

}  // namespace vyx
