#include "reset_action.h"

#include <array>
#include <vector>

#include <QFile>
#include <QString>

#include "service_log.h"
#include "finger_store.h"
#include "store_dir.h"
#include "zylscan/zylfpscan_database.h"
#include "zylscan/zylfpscan_status.h"

using vyx::logDebug;
using vyx::logWarning;

CResetAction::CResetAction(void *handle, QObject *parent) : DriverThread(parent) { m_handle = handle; }

void CResetAction::RecvResetCmd(QString dataPath) {
  logDebug("vyx-fingerprint-driver    RecvResetCmd   dataPath: %s", vyx::loggable(dataPath).constData());
  if (vyx::openStoreDir(dataPath, 0, vyx::Trust::kRemoveAll).state == vyx::DirState::kMissing)
    logDebug("vyx-fingerprint-driver    RecvResetCmd   !dir.exists()");
  // Each folder in the data root names a user whose on-host database goes
  // too, whatever the store thinks of the folder: a reset removes
  // everything, and a folder's name is only a name. The whole folder name
  // is the user id (a user id may hold dots).
  std::vector<QByteArray> users;
  bool cleared = vyx::usersNamedIn(dataPath, users);
  if (!cleared)
    logWarning("vyx-fingerprint-driver    RecvResetCmd   the users in %s cannot all be told",
               vyx::loggable(dataPath).constData());
  for (const QByteArray &user : users) {
    const QByteArray userText = vyx::loggable(QFile::decodeName(user));
    // No database can have a longer name, so such a user has none.
    if (user.size() > ZYLFPSCAN_DATABASE_NAME_MAX) {
      logDebug("vyx-fingerprint-driver    RecvResetCmd   userId: %s   no database has a name this long",
               userText.constData());
      continue;
    }
    const int ret = ZYLFPSCAN_DeleteAllFinger(m_handle, user.constData());
    std::array<char, ZYLFPSCAN_ERROR_TEXT_SIZE> text{};
    if (ret != 0) ZYLFPSCAN_GetErrorInfo(ret, text.data());
    logDebug("vyx-fingerprint-driver    RecvResetCmd   ZYLFPSCAN_DeleteAllFinger   userId: %s   ret: %d   %s",
             userText.constData(), ret, text.data());
    // A user who never enrolled through the library has no database
    // (the service's own enrolments make none): nothing to clear. Any other
    // failure leaves fingers behind; the reset goes on with the rest and
    // then says it is not complete.
    if (ret != ZYLFPSCAN_OK && ret != ZYLFPSCAN_ERR_DB_EMPTY) {
      logWarning("vyx-fingerprint-driver    RecvResetCmd   the database of userId %s is not cleared: %d %s",
                 userText.constData(), ret, text.data());
      cleared = false;
    }
  }
  emit SendResetResult(cleared ? 0 : 1);
  commandFinished();
}
