#include "reset_action.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include <QFile>
#include <QString>

#include "log_budget.h"
#include "service_log.h"
#include "finger_store.h"
#include "store_dir.h"
#include "zylscan/zylfpscan_database.h"
#include "zylscan/zylfpscan_status.h"

using vyx::logDebug;
using vyx::logWarning;

namespace {

// What a code of the library's database calls means for a reset. The
// library's own texts leave the database codes out ("Illegal Error."), and
// an administrator reading the log needs to know what to mend.
QString databaseCodeText(int code) {
  switch (code) {
    case -1:
      return QStringLiteral("the database file cannot be opened");
    case ZYLFPSCAN_ERR_DB_SHORT:
      return QStringLiteral("the database file is shorter than a database (damaged or cut short); it is kept as it is");
    case ZYLFPSCAN_ERR_DB_EMPTY:
      return QStringLiteral("no database (nothing to clear)");
    case ZYLFPSCAN_ERR_DB_WRITE:
      return QStringLiteral("the cleared database could not be written (a full or read-only disk, or a file that "
                            "cannot be replaced); the old one is kept");
    default:
      break;
  }
  std::array<char, ZYLFPSCAN_ERROR_TEXT_SIZE> text{};
  ZYLFPSCAN_GetErrorInfo(code, text.data());
  return QString::fromLatin1(text.data());
}

}  // namespace

CResetAction::CResetAction(void *handle, QObject *parent) : DriverThread(parent) { m_handle = handle; }

void CResetAction::RecvResetCmd(QString dataPath) {
  const vyx::LogBudgetScope budget(m_logBudget);
  logDebug("vyx-fingerprint-driver    RecvResetCmd   dataPath: %s", vyx::loggable(dataPath).constData());
  const vyx::StoreDir root = vyx::openStoreDir(dataPath, 0, vyx::Trust::kRemoveAll);
  if (root.state == vyx::DirState::kMissing) logDebug("vyx-fingerprint-driver    RecvResetCmd   !dir.exists()");
  // Said on every reset, not once: it is why this one cannot be complete.
  if (root.state == vyx::DirState::kRefused || root.state == vyx::DirState::kError)
    logWarning("vyx-fingerprint-driver    RecvResetCmd   the data root cannot be used: %s",
               vyx::loggable(root.reason).constData());
  // Each entry in the data root names a user whose on-host database goes
  // too, whatever the entry is and whatever the store thinks of it: a reset
  // removes everything, and an entry's name is only a name. The whole name
  // is the user id (a user id may hold dots). A user whose database is not
  // cleared keeps his entry (the adaptor leaves it), so a later reset
  // names him again.
  std::vector<QByteArray> &users = m_namedUsers;
  std::vector<QByteArray> rewritten;  // users whose database the library wrote anew
  m_clearedUsers.clear();
  m_allUsersTold = vyx::usersNamedIn(dataPath, users);
  bool cleared = m_allUsersTold;
  if (!cleared)
    logWarning("vyx-fingerprint-driver    RecvResetCmd   the users in %s cannot all be told",
               vyx::loggable(dataPath).constData());
  for (const QByteArray &user : users) {
    const QByteArray userText = vyx::loggable(QFile::decodeName(user));
    // No database can have a longer name, so such a user has none.
    if (user.size() > ZYLFPSCAN_DATABASE_NAME_MAX) {
      if (vyx::admitLogLine("no database has a name this long"))
        logDebug("vyx-fingerprint-driver    RecvResetCmd   userId: %s   no database has a name this long",
                 userText.constData());
      m_clearedUsers.push_back(user);
      continue;
    }
    // The library rewrites the database in place of the old one: only once
    // the user's record is on disk, so that a crash or a failure from here
    // on leaves him named.
    if (!std::binary_search(m_recordedUsers.begin(), m_recordedUsers.end(), user)) {
      if (vyx::admitLogLine("the database is not touched"))
        logWarning("vyx-fingerprint-driver    RecvResetCmd   the database of userId %s is not touched: no record of "
                   "the user was on disk before the reset (the lines before say why); his entry stays as it is",
                   userText.constData());
      cleared = false;
      continue;
    }
    const int ret = ZYLFPSCAN_DeleteAllFinger(m_handle, user.constData());
    const QByteArray text = ret == 0 ? QByteArray() : vyx::loggable(databaseCodeText(ret));
    // Lines of a reset go through its log budget: a line or two a user
    // would flood the journal for a large store.
    if (vyx::admitLogLine("ZYLFPSCAN_DeleteAllFinger"))
      logDebug("vyx-fingerprint-driver    RecvResetCmd   ZYLFPSCAN_DeleteAllFinger   userId: %s   ret: %d   %s",
               userText.constData(), ret, text.constData());
    // A user who never enrolled through the library has no database
    // (the service's own enrolments make none): nothing to clear. Any other
    // failure leaves fingers behind; the reset goes on with the rest and
    // then says it is not complete.
    if (ret == ZYLFPSCAN_OK || ret == ZYLFPSCAN_ERR_DB_EMPTY) {
      m_clearedUsers.push_back(user);
      if (ret == ZYLFPSCAN_OK) rewritten.push_back(user);
    } else {
      if (vyx::admitLogLine("the database is not cleared"))
        logWarning("vyx-fingerprint-driver    RecvResetCmd   the database of userId %s is not cleared: %d %s",
                   userText.constData(), ret, text.constData());
      cleared = false;
    }
  }
  // The library rewrites a database through a new file renamed over the
  // old one: a cleared database is on disk only once the folder holding the
  // databases is. Should that fail, a crash could bring the old one back
  // after its user's entry is gone, so every user cleared now stays named.
  std::sort(m_clearedUsers.begin(), m_clearedUsers.end());
  std::sort(rewritten.begin(), rewritten.end());
  if (!rewritten.empty()) {
    vyx::UniqueFd folder(::open(vyx::kLibraryDatabaseFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || ::fsync(folder.get()) != 0) {
      const QString reason = vyx::errnoText(errno);
      logWarning("vyx-fingerprint-driver    RecvResetCmd   the databases in %s cannot be flushed: %s; their users "
                 "stay named",
                 vyx::kLibraryDatabaseFolder, vyx::loggable(reason).constData());
      std::vector<QByteArray> durable;
      std::set_difference(m_clearedUsers.begin(), m_clearedUsers.end(), rewritten.begin(), rewritten.end(),
                          std::back_inserter(durable));
      m_clearedUsers = std::move(durable);
      cleared = false;
    }
  }
  emit SendResetResult(cleared ? 0 : 1);
  commandFinished();
}
