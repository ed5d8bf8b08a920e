// GoogleTest base for the whole-program service tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bus_harness.h"
#include "support/cannot_run_here.h"

namespace zyl::test {

// Skips with the reason (fails with it under CI=true, see
// cannot_run_here.h) when this machine cannot run the service on a private
// bus (see busTestsUnavailableReason); otherwise each test gets a harness
// with its own running bus.
class ServiceBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string &why = busTestsUnavailableReason();
    if (!why.empty()) ZYL_CANNOT_RUN_HERE(why);
    harness_ = std::make_unique<ServiceHarness>();
  }

  ServiceHarness &bus() { return *harness_; }

  // Starts an instance and waits until it owns the service name. A loaded
  // machine (and the sanitizer build) may start it slowly: the wait is for
  // the bus's announcement, with a deadline of minutes, and ends early only
  // when the instance has exited.
  int startAndWait(const std::vector<std::string> &env = {}, const StartOptions &options = {}) {
    int instance = bus().startService(env, options);
    if (!bus().waitForName(kNameDeadline, instance))
      ADD_FAILURE() << "the service did not take its name; its output:\n" << bus().serviceOutput(instance);
    return instance;
  }

  // Runs a new process of an instance that has ended (killService) and
  // waits until it owns the name. The bus lets go of the old process's name
  // when it sees that connection close, so the wait is for the name owned
  // by the new process.
  void restartAndWait(int instance, const std::vector<std::string> &env = {}, const StartOptions &options = {}) {
    bus().restartService(instance, env, options);
    const bool owned = waitUntil(
        [&] {
          if (!bus().isRunning(instance)) return true;
          const std::string owner = bus().nameOwner();
          return !owner.empty() && bus().connectionPid(owner) == bus().pid(instance);
        },
        kNameDeadline);
    if (!owned || !bus().isRunning(instance))
      ADD_FAILURE() << "the restarted service did not take its name; its output:\n" << bus().serviceOutput(instance);
  }

  static constexpr Milliseconds kNameDeadline{180000};

  // Waits until `done` holds, looking again every few milliseconds; false
  // when the deadline passed first. For what the service does on its own
  // time (a directory it makes or removes), never a fixed pause.
  template <typename Condition>
  static bool waitUntil(Condition done, Milliseconds timeout = kEventDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(Milliseconds(10));
    }
    return true;
  }

  std::unique_ptr<ServiceHarness> harness_;
};

// The same with the virtual scanner: cannot run when the build has none.
class ServiceWithScannersTest : public ServiceBusTest {
 protected:
  void SetUp() override {
    ServiceBusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (virtualScannerLibrary().empty()) ZYL_CANNOT_RUN_HERE("this build has no virtual scanner");
  }
};

}  // namespace zyl::test
