// Runs the built program in a hostile environment: standard streams
// closed or on a full device, a file-size limit, a reader of standard
// output that goes away in the middle of the session, a terminal as the
// console. Standard output and error are read through pipes, so that a
// size limit applies only to the program's own files.
#pragma once

#include <string>
#include <vector>

namespace drelk::rel {

enum class Stream { Pipe, Closed, FullDevice, Terminal };

struct HostileSpec {
  std::vector<std::string> args;
  std::string cwd;
  Stream in = Stream::Pipe;   // Pipe or Terminal: `typed` is written to it
  Stream out = Stream::Pipe;  // Pipe, Closed or FullDevice
  Stream err = Stream::Pipe;  // Pipe or Closed
  std::string typed;          // written first (stdin stays open while `later` waits)
  // When not empty: as soon as standard output holds this text, the
  // reader of standard output goes away (its pipe is closed), then
  // `later` is typed and standard input is closed.
  std::string close_out_after;
  std::string later;
  long long file_size_limit = 0;  // RLIMIT_FSIZE of the program, bytes (0: none)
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
