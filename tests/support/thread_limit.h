// Runs a piece of a test in a child process under a limit on the number
// of processes and threads of its user (RLIMIT_NPROC, the limit of
// `ulimit -u`), so that the system refuses new threads as containers and
// clusters do. The limit binds only a user other than root: run as root,
// the child first becomes the user nobody.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace drelk::test {

// The outcome of one limited run: whether the limit could be set up, and
// the child's exit status (that of `body`, 126 when it threw, or 128 +
// the signal that ended it).
struct LimitedRun {
  bool limited = false;
  int status = -1;
};

// Forks; the child sets RLIMIT_NPROC to `processes` (after becoming
// nobody when it runs as root) and exits with body()'s value. Call it
// from a test without threads of its own running.
inline LimitedRun run_under_process_limit(long processes, const std::function<int()>& body) {
  LimitedRun r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    const rlimit lim{static_cast<rlim_t>(processes), static_cast<rlim_t>(processes)};
    if (setrlimit(RLIMIT_NPROC, &lim) != 0) _exit(125);
    int status = 126;  // body() threw
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  int ws = 0;
  if (waitpid(pid, &ws, 0) != pid) return r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.limited = r.status != 125;
  return r;
}

}  // namespace drelk::test
