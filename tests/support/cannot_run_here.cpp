#include "support/cannot_run_here.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zyl::test {

bool cannotRunHereFails(const char *ci) { return ci && std::strcmp(ci, "true") == 0; }

bool cannotRunHereFails() { return cannotRunHereFails(std::getenv("CI")); }

const std::string &mountNamespaceUnavailableReason() {
  static const std::string reason = []() -> std::string {
    if (::geteuid() != 0) return "mounting needs root";
    const pid_t child = ::fork();
    if (child < 0) return std::string("cannot start a child to try a mount namespace: ") + std::strerror(errno);
    if (child == 0) {
      // Only system calls until _exit; the exit code carries errno.
      if (::unshare(CLONE_NEWNS) != 0) ::_exit(errno & 0xff);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(errno & 0xff);
      ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
      return "the child that tried a mount namespace did not end normally";
    if (const int error = WEXITSTATUS(status); error != 0)
      return std::string("no mount namespace here: ") + std::strerror(error);
    return {};
  }();
  return reason;
}

}  // namespace zyl::test
