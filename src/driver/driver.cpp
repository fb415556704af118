#include "driver/driver.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "input/data_reader.h"
#include "lines/linfit.h"
#include "menus/menus.h"
#include "post/post.h"
#include "records/io.h"
#include "state/problem.h"
#include "state/screen.h"
#include "models/models.h"
#include "usermodels/user_models.h"

namespace drelk {

namespace {

const char* const VERSION_TEXT = "drelk 1.0.0";

const char* const USAGE_TEXT =
    "usage: drelk [--models FILE] [DATAFILE]\n"
    "       drelk --help | --version\n"
    "\n"
    "Fits y = f(x; A1..A10) to data with uncertainty in both x and y through\n"
    "numbered console menus.\n"
    "\n"
    "  DATAFILE        the data file: a title line, then the observations in one\n"
    "                  of four column layouts chosen at menu 0; when it is missing\n"
    "                  the program asks for it\n"
    "  --models FILE   user-defined models for function slots 7 to 10, one line\n"
    "                  each: slot number and an expression in X and A1..A10\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Output files, written in the current folder:\n"
    "  DRKOUTC  the log of menu answers      DRKOUTF  the results of fits\n"
    "  DRKOUTT  residual tables              DRKOUTR  residual plots\n"
    "\n"
    "Exit status: 0 orderly stop, 1 input error (data file or console input),\n"
    "2 usage error, 3 an output file cannot be created or written.\n";

// Everything one run owns.
struct Session {
  Problem P;
  EngineState E;
  LineResults L;
};

struct CommandLine {
  std::string data_file;
  std::string models_file;
  bool help = false;
  bool version = false;
  std::string error;  // a usage error
};

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  bool have_data = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a.rfind("--", 0) == 0) {
      if (a == "--help") {
        cl.help = true;
      } else if (a == "--version") {
        cl.version = true;
      } else if (a == "--models") {
        if (k + 1 >= args.size()) {
          cl.error = "--models needs a file name";
          return cl;
        }
        cl.models_file = args[++k];
      } else if (a.rfind("--models=", 0) == 0) {
        cl.models_file = a.substr(9);
      } else {
        cl.error = "unknown option '" + a + "'";
        return cl;
      }
    } else if (!have_data) {
      cl.data_file = a;
      have_data = true;
    }
    // Further plain arguments are ignored, as the program only ever used
    // the first one.
  }
  return cl;
}

bool is_menu_screen(Screen s) {
  switch (s) {
    case Screen::Dispatch:
    case Screen::Menu5:
    case Screen::PlotMenu:
      return false;
    default:
      return true;
  }
}

// Closes the files after an error, keeping what was written; a second
// failure while closing is reported too, but does not hide the first.
void close_after_error(Io& io, std::FILE* err) {
  try {
    io.finish_console();
  } catch (const std::exception&) {
  }
  try {
    io.close_all();
  } catch (const std::exception& e) {
    std::fprintf(err, "drelk: %s\n", e.what());
  }
}

}  // namespace

int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir) {
  return run_session(args, in, out, err, dir, SessionOptions{});
}

int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir, const SessionOptions& options) {
  const CommandLine cl = parse_command_line(args);
  if (!cl.error.empty()) {
    std::fprintf(err, "drelk: %s\n%s", cl.error.c_str(), USAGE_TEXT);
    return EXIT_USAGE;
  }
  if (cl.help) {
    std::fputs(USAGE_TEXT, out);
    return EXIT_ORDERLY;
  }
  if (cl.version) {
    std::fprintf(out, "%s\n", VERSION_TEXT);
    return EXIT_ORDERLY;
  }

  auto session = std::make_unique<Session>();
  Problem& P = session->P;
  UserModels models;
  if (!cl.models_file.empty()) {
    try {
      models.load(cl.models_file);
    } catch (const UserModelError& e) {
      std::fprintf(err, "drelk: models file error: %s\n", e.what());
      return EXIT_INPUT_ERROR;
    }
    models.install(P);
  }
  P.EVAL_LIMIT = options.eval_limit;
  Io io(in, out, dir);
  io.set_command_runner(options.command_runner);
  try {
    read_data_file(P, io, cl.data_file);
    io.open(Unit::DRKOUTC);
    static const Layout LOGTITLE("(/2X,A78)");
    io.write(Unit::DRKOUTC, LOGTITLE, {P.TITLE});
    startup_init(P);
    Screen s = Screen::Menu1;
    for (;;) {
      s = is_menu_screen(s) ? menus_step(s, P, io)
                            : post_step(s, P, io, session->E, session->L);
    }
  } catch (const StopProgram&) {
    return EXIT_ORDERLY;
  } catch (const InputError& e) {
    close_after_error(io, err);
    std::fprintf(err, "drelk: input error: %s\n", e.what());
    return EXIT_INPUT_ERROR;
  } catch (const FileError& e) {
    close_after_error(io, err);
    std::fprintf(err, "drelk: output file error: %s\n", e.what());
    return EXIT_FILE_ERROR;
  } catch (const ModelValueError& e) {
    // The fits catch this themselves; anything reaching here still ends
    // cleanly with the files kept.
    close_after_error(io, err);
    std::fprintf(err, "drelk: the model of function slot %d is not finite at x = %.15g\n",
                 e.slot, e.x);
    return EXIT_INPUT_ERROR;
  } catch (const EvaluationLimit&) {
    close_after_error(io, err);
    std::fprintf(err, "drelk: the limit of %lld model evaluations is reached\n",
                 options.eval_limit);
    return EXIT_EVAL_LIMIT;
  } catch (const std::exception& e) {
    // A fault of the program itself: still close the files with what they
    // hold instead of ending without a flush.
    close_after_error(io, err);
    std::fprintf(err, "drelk: internal error: %s\n", e.what());
    return EXIT_INPUT_ERROR;
  }
}

int run_program(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  return run_session(args, stdin, stdout, stderr, ".");
}

}  // namespace drelk
