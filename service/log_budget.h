// A bound on the lines that one long operation logs. A reset meets every
// user of the data root, and a few lines a user would make tens of
// thousands for a large store: journald keeps at most 10 000 lines of a
// unit in 30 seconds by default and drops the rest, the reset's closing
// line very likely among them. While a budget is active, the first lines of
// each kind are logged by name and the rest only counted; the counts are
// logged once the operation ends, so its log stays a few hundred lines
// however many users it meets.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace vyx {

class LogBudget {
 public:
  // Lines of one kind logged by name: enough to show what went wrong and
  // for whom, few enough that every kind together stays small.
  static constexpr int kLinesByName = 20;

  // True when a line of `kind` may be logged; otherwise it is counted.
  bool admit(const char *kind);
  // Logs, at warning priority, one line for each kind whose lines were held
  // back, with their number; `who` opens each line (the routine's name).
  void logHeldBack(const char *who);

 private:
  struct Kind {
    int logged = 0;
    long heldBack = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;
};

// Puts `budget` in force for the store's log lines (logStoreFinding,
// logStoreError) and the reset's own lines made on this thread, for as long
// as the scope lives; what was in force before comes back after it. Lines
// of other threads (a call answered meanwhile) are not counted against it.
class LogBudgetScope {
 public:
  explicit LogBudgetScope(LogBudget *budget);
  ~LogBudgetScope();
  LogBudgetScope(const LogBudgetScope &) = delete;
  LogBudgetScope &operator=(const LogBudgetScope &) = delete;

 private:
  LogBudget *previous_;
};

// Whether a line of `kind` may go to the log under the budget in force on
// this thread (always when there is none).
bool admitLogLine(const char *kind);

}  // namespace vyx
