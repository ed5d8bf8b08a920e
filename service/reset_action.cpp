#include "reset_action.h"

#include <algorithm>
#include <array>
#include <vector>

#include <QFile>
#include <QString>

#include "service_log.h"
#include "store_dir.h"
#include "zylscan/zylfpscan_database.h"
#include "zylscan/zylfpscan_status.h"

using vyx::logDebug;

CResetAction::CResetAction(void *handle, QObject *parent) : DriverThread(parent) { m_handle = handle; }

void CResetAction::RecvResetCmd(QString dataPath) {
  logDebug("vyx-fingerprint-driver    RecvResetCmd   dataPath: %s", vyx::loggable(dataPath).constData());
  const vyx::StoreDir root = vyx::openStoreDir(dataPath);
  if (root.state == vyx::DirState::kMissing) {
    logDebug("vyx-fingerprint-driver    RecvResetCmd   !dir.exists()");
  } else if (root.usable()) {
    // Each user folder names the user's on-host database. The whole folder
    // name is the user id (a user id may hold dots); only the folders the
    // store would use are users: nothing deeper is one, and neither is a
    // link, or a folder of another account (the store logs those).
    std::vector<QString> users;
    for (const vyx::StoreDir &user : vyx::usableSubfolders(root)) users.push_back(QFile::decodeName(user.name));
    std::sort(users.begin(), users.end());
    for (const QString &userId : users) {
      const QByteArray database = QFile::encodeName(userId);
      const int ret = ZYLFPSCAN_DeleteAllFinger(m_handle, database.constData());
      // A failure is only logged: the reset goes on with the next user.
      std::array<char, ZYLFPSCAN_ERROR_TEXT_SIZE> text{};
      if (ret != 0) ZYLFPSCAN_GetErrorInfo(ret, text.data());
      logDebug("vyx-fingerprint-driver    RecvResetCmd   ZYLFPSCAN_DeleteAllFinger   userId: %s   ret: %d   %s",
               vyx::loggable(userId).constData(), ret, text.data());
    }
  }
  emit SendResetResult(0);
  commandFinished();
}
