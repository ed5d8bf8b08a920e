#include "store_log.h"

#include <cstring>
#include <mutex>
#include <set>

#include <QByteArray>

#include "log_budget.h"
#include "service_log.h"

namespace vyx {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

namespace {

// "<what>: <path>: <reason>", each text escaped as a caller's string is.
QByteArray findingLine(const char *what, const QString &path, const QString &reason) {
  return QByteArray(what) + ": " + loggable(path) + ": " + loggable(reason);
}

}  // namespace

void logStoreFinding(const char *what, const QString &path, const QString &reason) {
  // Bounded: past this many distinct findings each is logged again rather
  // than remembered (a tree of millions of entries must not grow the
  // service without end).
  static constexpr std::size_t kRemembered = 4096;
  static std::mutex mutex;
  static std::set<QByteArray> logged;
  // The key holds the whole path and reason: two long paths that differ
  // only past what a log line shows are two findings.
  const QByteArray key = QByteArray(what) + '\0' + path.toUtf8() + '\0' + reason.toUtf8();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (logged.count(key)) return;
    // A finding held back by a reset's budget is counted, not remembered:
    // a later call logs it by name.
    if (!admitLogLine(what)) return;
    if (logged.size() < kRemembered) logged.insert(key);
  }
  logWarning("vyx-fingerprint-driver    store   %s", findingLine(what, path, reason).constData());
}

void logStoreError(const char *what, const QString &path, const QString &reason) {
  if (!admitLogLine(what)) return;
  logWarning("vyx-fingerprint-driver    store   %s", findingLine(what, path, reason).constData());
}

}  // namespace vyx
