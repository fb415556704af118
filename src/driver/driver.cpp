#include "driver/driver.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/options.h"
#include "engine/engine.h"
#include "input/data_reader.h"
#include "lines/linfit.h"
#include "menus/menus.h"
#include "post/post.h"
#include "records/io.h"
#include "results/writers.h"
#include "state/problem.h"
#include "state/screen.h"
#include "models/models.h"
#include "parallel/thread_pool.h"
#include "usermodels/user_models.h"

namespace drelk {

namespace {

const char* const VERSION_NUMBER = "1.0.0";
const char* const VERSION_TEXT = "drelk 1.0.0";

// Everything one run owns, on the heap (the state is large) and alive
// from the data reader to the exit status: the problem state, the
// engine's kept state and the kept straight-line results, all starting at
// zero.
struct Session {
  Problem P;
  EngineState E;
  LineResults L;
};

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

// The folder of the four output files: --output-dir (relative to the
// session's folder) or the session's folder itself. Empty when the
// folder named does not exist; the reason goes to `why`.
std::string output_folder(const std::string& dir, const std::string& output_dir,
                          std::string& why) {
  if (output_dir.empty()) return dir;
  namespace fs = std::filesystem;
  const fs::path p = fs::path(output_dir).is_absolute() || dir.empty() || dir == "."
                         ? fs::path(output_dir)
                         : fs::path(dir) / output_dir;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) {
    why = "--output-dir '" + output_dir + "': " +
          (fs::exists(p, ec) ? "not a folder" : "no such folder");
    return {};
  }
  return p.string();
}

}  // namespace

int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir) {
  return run_session(args, in, out, err, dir, SessionOptions{});
}

int run_session(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                std::FILE* err, const std::string& dir, const SessionOptions& options) {
  const Options opt = parse_options(args);
  if (!opt.error.empty()) {
    std::fprintf(err, "drelk: %s\n%s", opt.error.c_str(), USAGE_TEXT);
    return EXIT_USAGE;
  }
  if (opt.help) {
    std::fputs(USAGE_TEXT, out);
    return EXIT_ORDERLY;
  }
  if (opt.version) {
    std::fprintf(out, "%s\n", VERSION_TEXT);
    return EXIT_ORDERLY;
  }

  auto session = std::make_unique<Session>();
  Problem& P = session->P;
  // The workers of the fits, made once for the whole run (--threads; by
  // default every hardware thread; 1: no thread, the serial loops).
  ThreadPool pool(opt.threads > 0 ? opt.threads : ThreadPool::hardware_threads());
  if (pool.size() > 1) P.WORKERS = &pool;
  UserModels models;
  if (!opt.models_file.empty()) {
    try {
      models.load(opt.models_file);
    } catch (const UserModelError& e) {
      std::fprintf(err, "drelk: models file error: %s\n", e.what());
      return EXIT_INPUT_ERROR;
    }
    if (pool.size() > 1) models.make_evaluators(pool.size());
    models.install(P);
  }
  // The capacity of every layout: the arrays are sized once, here, before
  // the data file is read.
  ReaderCapacity capacity;
  if (opt.max_observations > 0) {
    const int cap = static_cast<int>(opt.max_observations);
    size_observations(P, cap);
    capacity.by_observation = cap;
    capacity.in_blocks = cap;
  }
  size_engine(session->E, obs_capacity(P));
  P.EVAL_LIMIT = options.eval_limit;
  P.ACCURATE = opt.accurate;
  std::string why;
  const std::string files_dir = output_folder(dir, opt.output_dir, why);
  if (files_dir.empty() && !why.empty()) {
    std::fprintf(err, "drelk: output file error: %s\n", why.c_str());
    return EXIT_FILE_ERROR;
  }
  results::RunInfo info;
  info.version = VERSION_NUMBER;
  info.accurate = opt.accurate;
  results::ResultWriters writers(opt.json_file, opt.plot_file, info);
  FitObserver* observer = writers.active() ? &writers : nullptr;
  Io io(in, out, files_dir);
  io.set_command_runner(options.command_runner);
  io.set_echo(opt.echo);
  try {
    read_data_file(P, io, opt.data_file, capacity);
    io.open(Unit::DRKOUTC);
    static const Layout LOGTITLE("(/2X,A78)");
    io.write(Unit::DRKOUTC, LOGTITLE, {P.TITLE});
    startup_init(P);
    Screen s = Screen::Menu1;
    for (;;) {
      s = is_menu_screen(s) ? menus_step(s, P, io)
                            : post_step(s, P, io, session->E, session->L, observer);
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
