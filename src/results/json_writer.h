// --json FILE: one JSON object per fit, appended to FILE as one line
// (JSON Lines) and flushed at once, so that a run that ends later keeps
// every fit already made. The objects are built with nlohmann-json, the
// observations one at a time.
#pragma once

#include <cstdio>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "fitrun/fit_hook.h"
#include "results/figure_options.h"

namespace drelk::results {

// What the writers know of the run beyond the problem state.
struct RunInfo {
  std::string program = "drelk";
  std::string version;
  bool accurate = false;  // --accurate
  bool trust_region = false;  // --trust-region
  std::string models_file;  // --models, an input file no result may overwrite
  // The keys of the chi-square law of S (sigma_weighted, chi2_per_dof,
  // chi2_p_value): in the lines of drelk fit and drelk batch, not in the
  // dialogue's, which stay as they were.
  bool chi_square_keys = false;
  // Numbers in their shortest form (append_shortest): the lines of drelk
  // fit and drelk batch. The dialogue's lines keep the form they have
  // always had (nlohmann-json's: "1.0", "2.5e-05"), which its stored
  // result files and their digests hold.
  bool shortest_numbers = false;
  // The per-observation array ("observations") is written; false leaves
  // the key out (drelk fit --observations none, a batch request's
  // "observations": false).
  bool observations = true;
  // Where a writer tells the user of something it mended (a line that an
  // earlier run left cut, see JsonWriter::write); nothing is told when
  // empty. The program sends it to standard error.
  std::function<void(const std::string&)> warn;
  // The text of the figures: the axis labels (--xlabel, --ylabel, or the
  // column names of a command that has them; empty: "x" and "y", "ln y"
  // after the log transformation) and the title (--title; unset: the
  // data file's title, an empty one: none). Read by the figure writer only.
  std::string xlabel, ylabel;
  std::optional<std::string> title;
  FigureOptions figure;  // the other options of the figures
};

// A finite double in the shortest decimal text that reads back to the
// same double (std::to_chars' shortest form: "1", "0.1", "1e+300",
// "5e-324"), appended to `out`; -0 is written "-0.0", so that a reader that
// takes "-0" for the integer 0 keeps its sign. The value read back is the
// double written, bit for bit.
void append_shortest(std::string& out, double v);

// A JSON value as text without indentation (strings escaped with the
// "replace" error handler), its floating-point numbers in the shortest
// form when `shortest` is true, else as nlohmann-json's dump writes them.
std::string json_text(const nlohmann::ordered_json& v, bool shortest);

// A file name as the JSON text gives it ("data_file"): a name that is
// valid UTF-8 stays as it is, except that every backslash becomes the four
// characters \x5C; every byte that is not part of valid UTF-8 becomes \xHH
// (two upper-case hex digits). Replacing every \xHH by the byte HH gives
// the name's bytes back, whatever they were.
std::string escaped_file_name(const std::string& name);

// The title as the JSON text gives it: the title without its trailing
// blanks, and without a character that the cut of the title line after
// 78 bytes split (the bytes of it that remain would not be UTF-8).
std::string whole_title(const std::string& title);

// Throws FileError when `path` is an input file of the run (the data file
// of the report, the models file), however it is named: a result file
// never writes over the data it came from.
void refuse_input_file(const std::string& path, const FitReport& r, const RunInfo& info);

// Opens a result file for writing with `flags` (O_WRONLY and the like,
// mode 0666): a FIFO without a reader is refused at once (errno ENXIO)
// rather than holding the program; one with a reader is written as a
// pipe. -1 with errno on failure.
int open_result_file(const std::string& path, int flags);

// The reason of a failed open_result_file, in words.
std::string open_failure(int err);

// The JSON text of one fit, without the line break, handed to `put` in
// pieces: the keys before the observations, then one piece per
// observation, then the closing brackets.
void write_fit_json(const FitReport& r, const RunInfo& info,
                    const std::function<void(const std::string&)>& put);
// The same text in one string.
std::string fit_json(const FitReport& r, const RunInfo& info);

class JsonWriter {
 public:
  JsonWriter(std::string path, RunInfo info);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Appends the fit's line and flushes it; the file is opened (created
  // when missing, never emptied, never through a symbolic link) at the
  // first fit. A file that does not end in a line break (a run killed in
  // the middle of its line) gets one before the new line, so that the new
  // line reads; the cut line stays, and `warn` is told once. Throws
  // FileError when the file cannot be opened or written.
  void write(const FitReport& r);
  // The same for a line made elsewhere (the general engine's fits,
  // general_json.h), without its line break; the caller has refused the
  // input files.
  void write_text(const std::string& line);

 private:
  // Opens the file at the first line, then appends what `produce` hands
  // to its argument, with the line break, as write() describes.
  void append(const std::function<void(const std::function<void(const std::string&)>&)>& produce);
  // The --json file, what the run tells every line, and the file once the
  // first fit has opened it (kept open and appended to for the run).
  std::string path_;
  RunInfo info_;
  std::FILE* f_ = nullptr;
  // A second descriptor of the same file for reading its last byte (-1
  // when the file is not a regular file or cannot be read).
  int tail_fd_ = -1;
  bool told_cut_ = false;  // `warn` was told of a cut line
};

}  // namespace drelk::results
