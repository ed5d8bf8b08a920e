// Tests that not every machine can run: they need root, a mount namespace,
// a tool. On a developer's machine such a test skips and says why. When the
// suite runs for CI (CI=true in the environment), the same reason is a
// failure: a runner that lost root, or a kernel without namespaces, must not
// pass with the tests it could not run.
//
// Only what this machine lacks goes through ZYL_CANNOT_RUN_HERE. A set-up
// that fails once the test knows it can run (a mount inside its namespace,
// an overlay, unshare in a child, the namespace script of the bus harness)
// is an ordinary failure everywhere.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zyl::test {

// Whether a test that cannot run here fails instead of skipping: `ci` is the
// value of the environment variable CI (null when unset); exactly "true"
// means a CI run.
bool cannotRunHereFails(const char *ci);
// The same for this process's environment, read at each call.
bool cannotRunHereFails();

// Why this process cannot give a child a mount namespace of its own with
// private mounts (not root, or the kernel refuses), or empty when it can.
// Probed once, in a child process.
const std::string &mountNamespaceUnavailableReason();

}  // namespace zyl::test

// Ends the current test function (or SetUp) because this machine cannot run
// the test: a skip with `reason`, or, under CI=true, a fatal failure with
// the same reason.
#define ZYL_CANNOT_RUN_HERE(reason)                                                               \
  do {                                                                                            \
    const std::string zyl_cannot_run_reason_ = (reason);                                          \
    if (::zyl::test::cannotRunHereFails()) {                                                      \
      GTEST_FAIL() << zyl_cannot_run_reason_                                                      \
                   << "\n(CI=true: a test that cannot run on this machine fails instead of skipping)"; \
    } else {                                                                                      \
      GTEST_SKIP() << zyl_cannot_run_reason_;                                                     \
    }                                                                                             \
  } while (false)
