// Reset worker: clears every user's fingers from the scanner's on-host
// database before the adaptor removes the stored files.
#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include "driver_thread.h"

namespace vyx {
class LogBudget;
}

class CResetAction : public DriverThread {
  Q_OBJECT

 public:
  CResetAction(void *handle, QObject *parent);
  ~CResetAction() override = default;

  // The users named in the data root whose on-host databases the last
  // command cleared (or who have none), and durably so, sorted. Read once the command has
  // returned.
  const std::vector<QByteArray> &clearedUsers() const { return m_clearedUsers; }
  // Every user the last command named (the entries of the data root it
  // listed), sorted. Read once the command has returned.
  const std::vector<QByteArray> &namedUsers() const { return m_namedUsers; }
  // Whether the last command could tell every user in the data root (false:
  // the data root is refused, or it cannot be read whole). Read once the
  // command has returned.
  bool allUsersTold() const { return m_allUsersTold; }
  // The users whose databases the next command may clear (sorted): those
  // whose record was on disk before it began (recordUsersBeforeReset).
  // Any other user it names is left as he is: his database untouched, his
  // entry as it stands.
  void setRecordedUsers(std::vector<QByteArray> users) { m_recordedUsers = std::move(users); }
  const std::vector<QByteArray> &recordedUsers() const { return m_recordedUsers; }
  // The budget the command's log lines go through (the reset's own, which
  // outlives the worker); none when null.
  void setLogBudget(vyx::LogBudget *budget) { m_logBudget = budget; }

 signals:
  void SendResetResult(int code);

 public slots:
  void RecvResetCmd(QString dataPath);

 private:
  std::vector<QByteArray> m_clearedUsers;
  std::vector<QByteArray> m_namedUsers;
  bool m_allUsersTold = false;
  std::vector<QByteArray> m_recordedUsers;
  vyx::LogBudget *m_logBudget = nullptr;
};
