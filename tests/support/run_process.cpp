/*
 * Forks a child that redirects its standard streams and execs the binary, while the parent polls
 * until it ends or time runs out. The parent then reads and deletes the capture files, whose fixed
 * names mean that runs sharing a cwd must not overlap.
 */
#include "support/run_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace drelk::test {

ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& stdin_path,
                          double timeout_seconds) {
  ProcessResult r;
  const std::string out_path = cwd + "/.stdout.capture";
  const std::string err_path = cwd + "/.stderr.capture";
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // Comes before open and execv, so a relative stdin_path or binary resolves against cwd.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails; _exit skips flushing stdio buffers copied from the parent.
    _exit(127);
  }
  const auto start = std::chrono::steady_clock::now();
  int wstatus = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, which lets the loop check the time limit.
    const pid_t w = waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeout_seconds) {
      kill(pid, SIGKILL);
      // Reaps the killed child, leaving no zombie.
      waitpid(pid, &wstatus, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Death by a signal keeps status at -1.
  if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

}  // namespace drelk::test
