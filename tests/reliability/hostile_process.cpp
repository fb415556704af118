/*
 * Runs a program in a child process whose console, limits and user are set by a spec, and returns
 * what it printed and how it ended. The streams are made before the fork; the child applies the
 * limits and puts the streams in place before it becomes the program. The parent types the first
 * text, then one poll loop collects both outputs, types the later text once a trigger shows and
 * enforces the timeout. The exit is collected only after that loop.
 */
#include "reliability/hostile_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace drelk::rel {

namespace {

// Relies on SIGPIPE being ignored by the caller: a write to a closed pipe then returns -1 and ends
// the loop.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // the program has gone: what is left is not read
    done += static_cast<std::size_t>(n);
  }
}

// The -1 makes a second close harmless and tells the poll loop that this stream has ended.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A failure up to the fork returns the result with its defaults. Setup failures in the child show
// as status 126, a failed exec as 127.
HostileRun run_hostile(const HostileSpec& spec) {
  // Typing into a program that has already ended must not end the tests.
  signal(SIGPIPE, SIG_IGN);
  HostileRun r;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int master = -1;
  int slave = -1;
  if (spec.in == Stream::Terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) return r;
    termios t{};
    tcgetattr(slave, &t);
    // With echo on, the typed text would come back on the master side, which nobody reads.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &t);
  } else if (::pipe(in_pipe) != 0) {
    return r;
  }
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return r;

  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    if (chdir(spec.cwd.c_str()) != 0) _exit(126);
    // The program must ignore these itself.
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across exec, so both get their default action back here.
    signal(SIGXFSZ, SIG_DFL);
    if (spec.file_size_limit > 0) {
      const rlimit lim{static_cast<rlim_t>(spec.file_size_limit),
                       static_cast<rlim_t>(spec.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (spec.memory_limit > 0) {
      const rlimit lim{static_cast<rlim_t>(spec.memory_limit),
                       static_cast<rlim_t>(spec.memory_limit)};
      setrlimit(RLIMIT_AS, &lim);
    }
    // The group goes first: once the user id is dropped, the right to change the group is gone.
    if (spec.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    // The kernel counts processes per user and exempts root, hence a user id of its own for this
    // limit.
    if (spec.process_limit > 0) {
      if (geteuid() == 0 && (setgid(PROCESS_LIMIT_UID) != 0 || setuid(PROCESS_LIMIT_UID) != 0))
        _exit(126);
      const rlimit lim{static_cast<rlim_t>(spec.process_limit),
                       static_cast<rlim_t>(spec.process_limit)};
      setrlimit(RLIMIT_NPROC, &lim);
    }
    if (spec.open_files_limit > 0) {
      const rlimit lim{static_cast<rlim_t>(spec.open_files_limit),
                       static_cast<rlim_t>(spec.open_files_limit)};
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    dup2(spec.in == Stream::Terminal ? slave : in_pipe[0], 0);
    if (spec.out == Stream::FullDevice || spec.out == Stream::File) {
      const int fd = spec.out == Stream::File
                         ? ::open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644)
                         : ::open("/dev/full", O_WRONLY);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      ::close(fd);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    // A copy of the input's write end left open here would keep the program from ever seeing its
    // end of input. Descriptors 0 to 2 are spared, as they now hold the streams just placed.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                   master, slave})
      if (fd > 2) ::close(fd);
    if (spec.in == Stream::Closed) ::close(0);
    if (spec.out == Stream::Closed) ::close(1);
    if (spec.err == Stream::Closed) ::close(2);
    std::vector<char*> argv;
    const std::string binary = spec.binary.empty() ? std::string(DRELK_BINARY) : spec.binary;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }

  int to_child = spec.in == Stream::Terminal ? master : in_pipe[1];
  // While the parent held these write ends, its reads would never reach end of file.
  close_fd(slave);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  int out_r = out_pipe[0];
  int err_r = err_pipe[0];
  write_all(to_child, spec.typed);
  bool waiting_for_trigger = !spec.wait_for.empty();
  // A terminal stays open until the end of the run (its end of input
  // comes with the closing of the master side).
  if (!waiting_for_trigger && spec.in != Stream::Terminal) close_fd(to_child);

  const auto start = std::chrono::steady_clock::now();
  while (out_r >= 0 || err_r >= 0) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > spec.timeout) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_r >= 0) fds[n++] = {out_r, POLLIN, 0};
    if (err_r >= 0) fds[n++] = {err_r, POLLIN, 0};
    if (::poll(fds, n, 20) <= 0) {
      // A terminal's end of input once the program waits with all typed.
      if (spec.in == Stream::Terminal && elapsed > 1.0 && to_child >= 0 && !waiting_for_trigger)
        close_fd(to_child);
      continue;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A closed writer may report only POLLHUP; the read then returns 0 and retires the stream.
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      const bool is_out = fds[k].fd == out_r;
      if (got <= 0) {
        close_fd(is_out ? out_r : err_r);
        continue;
      }
      (is_out ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
    }
    // The whole output is searched, since the trigger may arrive split over two reads. It must
    // come through the pipe: output sent to a file is not seen here.
    if (waiting_for_trigger && r.out.find(spec.wait_for) != std::string::npos) {
      waiting_for_trigger = false;
      if (spec.on_wait) spec.on_wait();
      if (spec.close_out) close_fd(out_r);  // the reader goes away
      write_all(to_child, spec.later);
      close_fd(to_child);
    }
  }
  close_fd(out_r);
  close_fd(err_r);
  close_fd(to_child);
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (!r.timed_out && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  // Read after waitpid, when the program has finished writing.
  if (spec.out == Stream::File) {
    const int fd = ::open((spec.cwd + "/console.out").c_str(), O_RDONLY);
    char buf[4096];
    ssize_t got = 0;
    while (fd >= 0 && (got = ::read(fd, buf, sizeof buf)) > 0)
      r.out.append(buf, static_cast<std::size_t>(got));
    if (fd >= 0) ::close(fd);
  }
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  return r;
}

}  // namespace drelk::rel
