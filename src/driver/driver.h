// The program: command line, start-up, the driver loop over the screens,
// and the mapping of stops and errors to exit statuses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace drelk {

// Exit statuses.
constexpr int EXIT_ORDERLY = 0;      // every orderly stop
constexpr int EXIT_INPUT_ERROR = 1;  // bad data file, bad or missing console input
constexpr int EXIT_USAGE = 2;        // unknown command-line option
constexpr int EXIT_FILE_ERROR = 3;   // an output file cannot be created or written

int run_program(int argc, char** argv);

// The whole run with explicit streams and output folder (used by tests).
int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir);

}  // namespace drelk
