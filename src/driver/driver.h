// The program: command line, start-up, the driver loop over the screens,
// and the mapping of stops and errors to exit statuses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "util/exit_codes.h"

namespace drelk {

// The real program: standard streams and signals made safe, then
// run_session on stdin, stdout, stderr and the current folder with the
// arguments after the program name. Returns the exit status.
int run_program(int argc, char** argv);

// Any of standard input, output and error that is closed is opened on the
// null device, so that no file the program opens later takes its place.
// False when the null device cannot be opened.
bool standard_streams_on_null_device();

// The whole run with explicit streams and output folder (used by tests):
// parses the options (usage error, --help, --version end here), loads the
// models file, locks the output folder, reads the data file, opens DRKOUTC
// with the title, applies the start-up initialisation and loops over the
// screens until a stop or an error, which closes every file with its
// content. Returns the exit status.
int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir);

// Harness settings of run_session; the program itself uses the defaults.
struct SessionOptions {
  // Runs a command typed at a pause when the console input is a terminal
  // (nullptr: the command interpreter). From a file or a pipe a command is
  // never run, by this runner or any other.
  int (*command_runner)(const char* command) = nullptr;
  // Model evaluations allowed in the whole run (0: no limit). A run that
  // reaches the limit ends with EXIT_EVAL_LIMIT, its files closed.
  long long eval_limit = 0;
};

int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir, const SessionOptions& options);

}  // namespace drelk
