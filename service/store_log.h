// The store's log lines: what its own rules find on disk (logged once) and
// the errors of the moment (logged every time), both at warning priority
// with every path and reason escaped as a caller's string is. They rest on
// the service's syslog lines (service_log.h) and go through the active log
// budget (log_budget.h).
#pragma once

#include <QString>

namespace vyx {

// Logs a finding of the store's own rules (a folder refused, an entry passed
// over) at warning priority, once per kind, whole path and reason for the
// life of the process: the same finding on every call would drown the log.
// The path and the reason are escaped as a caller's string is.
void logStoreFinding(const char *what, const QString &path, const QString &reason);

// Logs an error of the moment (an entry that cannot be opened, read or
// removed, one left in place) at warning priority, every time it happens:
// an administrator who repaired the cause and tries again learns from the
// log whether it is gone.
void logStoreError(const char *what, const QString &path, const QString &reason);

// The system's text for the error number `error`, for log lines.
QString errnoText(int error);

}  // namespace vyx
