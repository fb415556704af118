// Runs the built program in a hostile environment: standard streams
// closed or on a full device, a file-size limit, a reader of standard
// output that goes away in the middle of the session, a terminal as the
// console. Standard output and error are read through pipes, so that a
// size limit applies only to the program's own files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace drelk::rel {

// File: standard output goes to the file "console.out" in the folder
// (subject to the size limit), read back after the run.
enum class Stream { Pipe, Closed, FullDevice, Terminal, File };

// The user a run with a process limit runs as (see process_limit).
constexpr unsigned PROCESS_LIMIT_UID = 65533;

struct HostileSpec {
  std::vector<std::string> args;
  std::string cwd;
  Stream in = Stream::Pipe;   // Pipe or Terminal: `typed` is written to it
  Stream out = Stream::Pipe;  // Pipe, Closed, FullDevice or File
  Stream err = Stream::Pipe;  // Pipe or Closed
  std::string typed;          // written first (stdin stays open while `later` waits)
  // When not empty: as soon as standard output holds this text, on_wait
  // runs (while the program waits for input), the reader of standard
  // output goes away when close_out is set (its pipe is closed), then
  // `later` is typed and standard input is closed.
  std::string wait_for;
  std::function<void()> on_wait;
  bool close_out = false;
  std::string later;
  long long file_size_limit = 0;  // RLIMIT_FSIZE of the program, bytes (0: none)
  long long memory_limit = 0;     // RLIMIT_AS of the program, bytes (0: none)
  // RLIMIT_NPROC of the program (0: none). A privileged user is not held
  // by it, so the program then runs as the user PROCESS_LIMIT_UID (the
  // folder must let that user write): a user of its own, since the limit
  // counts every process of the user, and the tests that run as 65534 at
  // the same time would take its share.
  long long process_limit = 0;
  // RLIMIT_NOFILE of the program, descriptors (0: none).
  long long open_files_limit = 0;
  // Runs as the unprivileged user 65534 when the test runs as root (the
  // folder must let that user in; see `binary`).
  bool unprivileged = false;
  // The program to run (empty: the built program). A test that runs it as
  // the unprivileged user passes a copy in its own folder, since the build
  // folder may lie where only root can reach (a checkout under /root).
  std::string binary;
  double timeout = 10.0;
};

struct HostileRun {
  int status = -1;  // exit status; -1 when killed by a signal or timed out
  int signal = 0;   // the signal that ended it
  bool timed_out = false;
  std::string out;  // standard output read until the reader went away
  std::string err;
};

HostileRun run_hostile(const HostileSpec& spec);

}  // namespace drelk::rel
