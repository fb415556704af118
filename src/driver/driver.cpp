#include "driver/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "driver/options.h"
#include "engine/engine.h"
#include "fitcli/fit_command.h"
#include "input/data_reader.h"
#include "lines/linfit.h"
#include "menus/menus.h"
#include "post/post.h"
#include "records/io.h"
#include "results/writers.h"
#include "search/start_search.h"
#include "state/problem.h"
#include "state/screen.h"
#include "models/models.h"
#include "parallel/thread_pool.h"
#include "usermodels/user_models.h"
#include "version/version.h"

namespace drelk {

namespace {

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

// One line on standard error. The text may quote the data file or typed
// answers, so control characters are shown as '?'.
void error_line(std::FILE* err, const std::string& text) {
  std::fprintf(err, "drelk: %s\n", printable(text).c_str());
  std::fflush(err);
}

// Writes the whole text and flushes it; false when it cannot be written.
bool write_all(std::FILE* f, const std::string& text) {
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fflush(f) == 0 && ok;
}

// Closes the files after an error, keeping what was written; a second
// failure while closing is reported too, but does not hide the first.
// The files are closed before the console is completed, so a console
// that cannot be written does not keep them from their content.
void close_after_error(Io& io, std::FILE* err) {
  try {
    io.close_all();
  } catch (const std::exception& e) {
    error_line(err, e.what());
  }
  try {
    io.finish_console();
  } catch (const std::exception&) {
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
  // `drelk fit ...`: the whole fit on the command line, without the
  // dialogue and its files.
  if (!args.empty() && args[0] == "fit") {
    // Its figure flags mean what they mean here: read by parse_options.
    return fitcli::run_fit_command(std::vector<std::string>(args.begin() + 1, args.end()), out,
                                   err, VERSION_NUMBER, read_figure_flags);
  }
  // `drelk batch ...`: many fits, JSON Lines in and out.
  if (!args.empty() && args[0] == "batch")
    return batch::run_batch(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  const Options opt = parse_options(args);
  if (!opt.error.empty()) {
    error_line(err, opt.error);
    std::fputs(USAGE_TEXT, err);
    return EXIT_USAGE;
  }
  if (opt.help || opt.version) {
    if (!write_all(out, opt.help ? std::string(USAGE_TEXT) : std::string(VERSION_TEXT) + "\n")) {
      const int e = errno != 0 ? errno : EIO;
      error_line(err, std::string("cannot write the ") + (opt.help ? "help text" : "version") +
                          ": " + std::strerror(e));
      return EXIT_FILE_ERROR;
    }
    return EXIT_ORDERLY;
  }

  auto session = std::make_unique<Session>();
  Problem& P = session->P;
  // The workers of the fits, made once for the whole run (--threads; by
  // default every hardware thread; 1: no thread, the serial loops).
  const int threads = opt.threads > 0 ? opt.threads : ThreadPool::hardware_threads();
  // The user models first, with an evaluator for every worker asked for,
  // also for one (the models then run on the pure kernels, which share
  // their evaluations across the sums), the copies parsed at the same time
  // as the models (the pool's workers, which spin a while after they
  // start, would take the processors from the parsing threads).
  UserModels models;
  if (!opt.models_file.empty()) {
    try {
      models.load(opt.models_file, threads);
    } catch (const UserModelError& e) {
      error_line(err, std::string("models file error: ") + e.what());
      return EXIT_INPUT_ERROR;
    }
  }
  ThreadPool pool(threads);
  if (pool.size() < threads)
    error_line(err, "warning: the system started only " + std::to_string(pool.size()) + " of the " +
                        std::to_string(threads) + " threads asked for; the fits run on " +
                        std::to_string(pool.size()) + " (with the same results)");
  if (pool.size() > 1) P.WORKERS = &pool;
  if (!opt.models_file.empty()) models.install(P);
  // The capacity of every layout: the arrays are sized once, here, before
  // the data file is read.
  ReaderCapacity capacity;
  try {
    if (opt.max_observations > 0) {
      const int cap = static_cast<int>(opt.max_observations);
      size_observations(P, cap);
      capacity.by_observation = cap;
      capacity.in_blocks = cap;
    }
    size_engine(session->E, obs_capacity(P));
  } catch (const std::bad_alloc&) {
    error_line(err, "input error: --max-observations " + std::to_string(opt.max_observations) +
                        ": not enough memory for the arrays of that many observations");
    return EXIT_INPUT_ERROR;
  }
  P.EVAL_LIMIT = options.eval_limit;
  P.ACCURATE = opt.accurate;
  P.TRUST_REGION = opt.trust_region;
  std::string why;
  const std::string files_dir = output_folder(dir, opt.output_dir, why);
  if (files_dir.empty() && !why.empty()) {
    error_line(err, "output file error: " + why);
    return EXIT_FILE_ERROR;
  }
  why = results::result_file_clash(opt.json_file, opt.plot_file, files_dir);
  if (!why.empty()) {
    error_line(err, "output file error: " + why);
    return EXIT_FILE_ERROR;
  }
  results::RunInfo info;
  info.version = VERSION_NUMBER;
  info.accurate = opt.accurate;
  info.trust_region = opt.trust_region;
  info.models_file = opt.models_file;
  info.warn = [err](const std::string& text) { error_line(err, "warning: " + text); };
  info.xlabel = opt.xlabel;
  info.ylabel = opt.ylabel;
  if (opt.have_title) info.title = opt.title;
  info.figure = opt.figure;
  results::ResultWriters writers(opt.json_file, opt.plot_file, info);
  FitObserver* observer = writers.active() ? &writers : nullptr;
  // --starts: the search over starts runs the engine for the dispatch, on
  // the workers of the run; without it the dispatch calls the engine.
  static_assert(MAX_STARTS_LIMIT == search::MAX_STARTS &&
                MAX_SEED_LIMIT == static_cast<std::int64_t>(search::MAX_SEED));
  search::StartSearch start_search(search::StartSettings{opt.starts, opt.seed}, &pool);
  FitRunner* runner = opt.starts > 1 ? &start_search : nullptr;
  Io io(in, out, files_dir);
  io.set_command_runner(options.command_runner);
  io.set_echo(opt.echo);
  try {
    // One run per output folder, and never an output file that is one of
    // the run's input files: both are settled before anything is written.
    io.lock_output_folder();
    if (!opt.models_file.empty())
      io.protect_input(opt.models_file, "the models file '" + opt.models_file + "'");
    const DataFileRead data = read_data_file(
        P, io, opt.data_file, capacity,
        [err](const std::string& warning) { error_line(err, "warning: " + warning); });
    if (!data.warning.empty()) error_line(err, "warning: " + data.warning);
    error_line(err, data.summary);
    // A logarithmic axis of the figures cannot show a point at or below 0:
    // refused before any fit, with nothing written yet.
    if (!opt.plot_file.empty()) {
      const std::string refusal =
          results::log_axis_refusal(P, opt.figure.log_x, opt.figure.log_y);
      if (!refusal.empty()) throw results::FigureUsageError(refusal);
    }
    io.open(Unit::DRKOUTC);
    static const Layout LOGTITLE("(/2X,A78)");
    io.write(Unit::DRKOUTC, LOGTITLE, {P.TITLE});
    startup_init(P);
    Screen s = Screen::Menu1;
    for (;;) {
      s = is_menu_screen(s) ? menus_step(s, P, io)
                            : post_step(s, P, io, session->E, session->L, observer, runner);
    }
  } catch (const StopProgram& s) {
    // The files are closed with their content; a stop the user did not
    // choose is a failure of the run, named on standard error as every
    // other failure is.
    if (s.cause == StopCause::Chosen) return EXIT_ORDERLY;
    error_line(err, std::string("stop at a fault of the model or the data: ") +
                        (*s.reason != '\0' ? s.reason : "see the console"));
    return EXIT_FIT_STOP;
  } catch (const search::NoMemoryForStarts& e) {
    close_after_error(io, err);
    error_line(err, std::string("input error: --starts: ") + e.what());
    return EXIT_INPUT_ERROR;
  } catch (const InputError& e) {
    close_after_error(io, err);
    error_line(err, std::string("input error: ") + e.what());
    return EXIT_INPUT_ERROR;
  } catch (const results::FigureUsageError& e) {
    close_after_error(io, err);
    error_line(err, std::string("usage error: ") + e.what());
    return EXIT_USAGE;
  } catch (const ConsoleError& e) {
    close_after_error(io, err);
    error_line(err, std::string("console error: ") + e.what());
    return EXIT_FILE_ERROR;
  } catch (const FileError& e) {
    close_after_error(io, err);
    error_line(err, std::string("output file error: ") + e.what());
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
    error_line(err, std::string("internal error: ") + e.what());
    return EXIT_INPUT_ERROR;
  }
}

bool standard_streams_on_null_device() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, the lower ones being open.
    const int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n < 0) return false;
    if (n != fd) {
      const bool moved = ::dup2(n, fd) == fd;
      ::close(n);
      if (!moved) return false;
    }
  }
  return true;
}

int run_program(int argc, char** argv) {
  if (!standard_streams_on_null_device()) return EXIT_FILE_ERROR;
  // A reader that goes away or a file-size limit makes the write fail
  // (and the run end with its message and status 3) instead of killing
  // the program with its files unflushed.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.emplace_back(argv[k]);
  return run_session(args, stdin, stdout, stderr, ".");
}

}  // namespace drelk
