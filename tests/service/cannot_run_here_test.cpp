// When a test may skip and when it must fail: a test that this machine
// cannot run skips with its reason, and fails with it when the suite runs
// for CI (CI=true); a set-up that fails inside a service's namespace fails
// the test wherever it runs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "service_fixture.h"
#include "support/cannot_run_here.h"

namespace zyl::test {
namespace {

// Sets or removes CI for the scope, then puts back what was there.
class ScopedCi {
 public:
  explicit ScopedCi(const char *value) {
    if (const char *old = std::getenv("CI")) old_ = old;
    if (value)
      ::setenv("CI", value, 1);
    else
      ::unsetenv("CI");
  }
  ~ScopedCi() {
    if (old_)
      ::setenv("CI", old_->c_str(), 1);
    else
      ::unsetenv("CI");
  }
  ScopedCi(const ScopedCi &) = delete;
  ScopedCi &operator=(const ScopedCi &) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(CannotRunHere, SkipsWithTheReasonAndFailsWithItOnlyUnderCiTrue) {
  using Type = ::testing::TestPartResult::Type;
  struct Case {
    const char *ci;  // null: unset
    Type expected;
  };
  const Case cases[] = {
      {nullptr, Type::kSkip},
      {"", Type::kSkip},
      {"false", Type::kSkip},
      {"true", Type::kFatalFailure},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ci ? std::string("CI=") + c.ci : std::string("CI unset"));
    ::testing::TestPartResultArray results;
    bool wentOn = false;
    {
      ScopedCi ci(c.ci);
      // Caught here, so that the running test neither skips nor fails.
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      [&] {
        ZYL_CANNOT_RUN_HERE("the test needs the tool frobnicate");
        wentOn = true;
      }();
    }
    ASSERT_EQ(results.size(), 1);
    const ::testing::TestPartResult &result = results.GetTestPartResult(0);
    EXPECT_EQ(result.type(), c.expected) << result.message();
    EXPECT_NE(std::string(result.message()).find("the test needs the tool frobnicate"), std::string::npos)
        << result.message();
    EXPECT_FALSE(wentOn) << "the test went on after it could not run";
  }
}

class HarnessStart : public ServiceBusTest {};

TEST_F(HarnessStart, ASetUpCommandThatFailsInTheNamespaceFailsTheTest) {
  // A mount the test asks for inside the instance's namespace fails: the
  // instance never runs, and the test fails with the reason (never skips).
  StartOptions options;
  options.inNamespace = "mount --bind /nonexistent-zyl-source /opt";
  EXPECT_NONFATAL_FAILURE(startAndWait({}, options), "the namespace set-up commands failed");
  EXPECT_FALSE(bus().isRunning(0));
}

}  // namespace
}  // namespace zyl::test
