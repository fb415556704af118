// The command line, parsed once into one Options value that the session
// hands to the parts it changes. A default-constructed Options is the
// program without any option: the dialogue, the four files and every
// digit as they have always been.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/figure_options.h"
#include "results/json_writer.h"

namespace drelk {

// Made by parse_options and read only by run_session, which turns each
// field into the narrow setting of the part it changes:
//   data_file         -> read_data_file (and Io::protect_input)
//   models_file       -> UserModels::load / install -> Problem::USERM
//   json_file,
//   plot_file         -> results::ResultWriters, the FitObserver of the
//                        dispatch (src/results/)
//   output_dir        -> the folder of Io's four files
//   accurate          -> Problem::ACCURATE (engine) and RunInfo::accurate
//   trust_region      -> Problem::TRUST_REGION (engine) and RunInfo::trust_region
//   echo              -> Io::set_echo
//   threads           -> the ThreadPool of the run -> Problem::WORKERS
//   max_observations  -> size_observations, size_engine, ReaderCapacity
//   xlabel, ylabel,
//   title, figure     -> results::RunInfo, read by the figure writer only
//   starts, seed      -> search::StartSearch, the FitRunner of the dispatch
//                        (src/search/), on the ThreadPool of the run
//   help, version, error: answered before anything is read.
struct Options {
  std::string data_file;    // first plain argument, blanks around it removed by the reader
  std::string models_file;  // --models FILE: user models of slots 7 to 10
  std::string json_file;    // --json FILE: one JSON line appended per fit
  std::string plot_file;    // --plot FILE: a figure per fit (.svg, .png or .pdf)
  std::string output_dir;   // --output-dir DIR: folder of DRKOUTC..DRKOUTR (empty: current)
  bool accurate = false;    // --accurate: extrapolated gradient in every general iteration
  bool trust_region = false;  // --trust-region: the general method that converges from poor starts
  bool echo = false;        // --echo: every console line read is shown after its prompt
  int threads = 0;          // --threads N: worker threads (0: the hardware threads)
  std::int64_t max_observations = 0;  // --max-observations N (0: the layouts' own capacities)
  // The figures of --plot (each refused without --plot): --xlabel TEXT,
  // --ylabel TEXT, --title TEXT (empty: no title), and --log-x, --log-y,
  // --residuals, --band, --x-range, --plot-size, --font-scale in `figure`.
  std::string xlabel, ylabel;
  bool have_title = false;
  std::string title;
  results::FigureOptions figure;
  int starts = 1;           // --starts K: fits from K starts, the lowest S reported (1: the user's alone)
  std::uint64_t seed = 1;   // --seed N: seed of the further starts of --starts
  bool help = false;        // -h, --help
  bool version = false;     // -V, --version
  std::string error;        // a usage error; empty when the command line is sound
};

// Bounds of the numeric options.
constexpr std::int64_t MAX_OBSERVATIONS_LIMIT = 10000000;
constexpr int MAX_THREADS_LIMIT = 1024;
constexpr int MAX_STARTS_LIMIT = 10000;
constexpr std::int64_t MAX_SEED_LIMIT = 4294967295LL;

// Parses the arguments (without the program name). Every value option
// takes its value as the next argument or after '=' (--json=out.jsonl).
Options parse_options(const std::vector<std::string>& args);

// The figure flags of `drelk fit` (--xlabel, --log-x, --band=none, ...)
// read as this command line reads them, into the writers' RunInfo (the
// labels only when given); `plot_file` is its --plot file, empty when
// none is given. Returns the usage error, or an empty text.
std::string read_figure_flags(const std::vector<std::string>& flags, const std::string& plot_file,
                              results::RunInfo& info);

// The --help text.
extern const char* const USAGE_TEXT;

}  // namespace drelk
