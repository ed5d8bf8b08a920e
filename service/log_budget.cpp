#include "log_budget.h"

#include "service_log.h"

namespace vyx {

namespace {
thread_local LogBudget *inForce = nullptr;
}  // namespace

bool LogBudget::admit(const char *kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  Kind &k = kinds_[kind];
  if (k.logged < kLinesByName) {
    ++k.logged;
    return true;
  }
  ++k.heldBack;
  return false;
}

void LogBudget::logHeldBack(const char *who) {
  std::map<std::string, Kind> kinds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds = kinds_;
  }
  for (const auto &[kind, k] : kinds)
    if (k.heldBack > 0)
      logWarning("vyx-fingerprint-driver    %s   %ld more lines of \"%s\" not logged one by one", who, k.heldBack,
                 loggable(QString::fromStdString(kind)).constData());
}

LogBudgetScope::LogBudgetScope(LogBudget *budget) : previous_(inForce) { inForce = budget; }
LogBudgetScope::~LogBudgetScope() { inForce = previous_; }

bool admitLogLine(const char *kind) { return !inForce || inForce->admit(kind); }

}  // namespace vyx
