#include "input/data_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "input/block_reader.h"

namespace drelk {

namespace {

std::string trim_blanks(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// The data file as a line source that counts lines for error messages.
class DataFile : public LineSource {
 public:
  DataFile(std::FILE* f, std::string name) : f_(f), blocks_(f), name_(std::move(name)) {}
  ~DataFile() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // The file is read in large blocks (BlockReader), never a character at
  // a time through the stream.
  bool next_line(std::string& line) override {
    switch (blocks_.next_line(line, MAX_INPUT_LINE)) {
      case BlockReader::Got::TooLong:
        throw InputError(name_ + ", line " + std::to_string(line_ + 1) + ": longer than " +
                         std::to_string(MAX_INPUT_LINE) + " characters");
      case BlockReader::Got::Error:
        throw InputError(name_ + ", line " + std::to_string(line_ + 1) +
                         ": cannot be read: " + std::strerror(blocks_.error()));
      case BlockReader::Got::End:
        return false;
      case BlockReader::Got::Line:
        break;
    }
    ++line_;
    if (shape_ != nullptr) shape_->take(line_, count_numbers(line).leading);
    return true;
  }
  // The row whose lines are being read, for the checks (nullptr: none).
  void watch(RowShape* shape) { shape_ = shape; }
  std::string where() const override { return name_ + ", line " + std::to_string(line_); }
  int line() const { return line_; }
  std::FILE* stream() const { return f_; }

  // Back to the first line, for a second reading of the same file; false
  // when the file cannot be read again (a pipe or a FIFO).
  bool rewind() {
    if (!blocks_.rewind()) return false;
    line_ = 0;
    return true;
  }

  // Whether the lines not yet read hold anything but separators (blanks,
  // tabs, commas, line ends). Reads to the first such character and keeps
  // nothing, so a long line cannot hold memory.
  bool rest_has_data() { return blocks_.rest_has_data(); }

 private:
  std::FILE* f_;
  BlockReader blocks_;
  std::string name_;
  int line_ = 0;
  RowShape* shape_ = nullptr;
};

// One row of the file through the reader, watched by the checks: true
// when complete, false at the end of the file.
bool read_checked_row(FreeReader& rd, DataFile& file, RowChecks& checks,
                      std::span<const Slot> row) {
  RowShape shape;
  file.watch(&shape);
  bool complete = false;
  try {
    complete = rd.read(row);
  } catch (...) {
    file.watch(nullptr);
    throw;
  }
  file.watch(nullptr);
  if (complete) checks.row(shape);
  return complete;
}

std::string ask_file_name(Io& io) {
  for (;;) {
    io.raw("File name missing or blank - please enter file name\r\nUNIT 7? ");
    std::string typed = io.read_line();
    if (typed.size() > 81) typed.resize(81);
    std::string name = trim_blanks(typed);
    if (!name.empty()) return name;
  }
}

std::string cannot_open(const std::string& name, int err) {
  return "cannot open data file '" + name + "': " + std::strerror(err);
}

// The data file, opened. A name from the command line that cannot be
// opened is an input error; so is one typed at the prompt, except at a
// terminal, where the prompt asks again.
std::FILE* open_data_file(Io& io, std::string& name) {
  const bool typed = name.empty();
  if (typed) name = ask_file_name(io);
  for (;;) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f != nullptr) return f;
    const int err = errno;
    if (!typed || !io.console_is_terminal()) throw InputError(cannot_open(name, err));
    io.ask_again(cannot_open(name, err));
    for (;;) {
      std::string again = io.read_line();
      if (again.size() > 81) again.resize(81);
      name = trim_blanks(again);
      if (!name.empty()) break;
      io.raw("File name missing or blank - please enter file name\r\nUNIT 7? ");
    }
  }
}

// Menu 0's answer: 1 to 4. Another is an input error naming it; at a
// terminal the menu says so and asks again.
std::int32_t ask_layout(Io& io) {
  for (;;) {
    const std::int32_t answer = io.read_int();
    if (answer >= 1 && answer <= 4) return answer;
    const std::string why = std::to_string(answer) + " is not a data format type";
    if (!io.console_is_terminal())
      throw InputError("menu 0: " + why + "; the answer must be 1, 2, 3 or 4");
    io.ask_again(why + "; please type 1, 2, 3 or 4");
  }
}

// A negative standard deviation (layouts 2 and 3) is an input error naming
// the line (0: not known) and the column of the row: its square would be
// used as if it were positive. A zero one holds the coordinate exact.
void negative_sigma(const std::string& name, int line, int column, char axis, double sigma) {
  if (!(sigma < 0.0)) return;
  char num[40];
  std::snprintf(num, sizeof num, "%.15g", sigma);
  throw InputError((line > 0 ? name + ", line " + std::to_string(line) : name) + ", column " +
                   std::to_string(column) + ": the standard deviation of " + axis + " is " + num +
                   ", negative; standard deviations must be zero (an exact " + axis +
                   ") or positive");
}

// Layouts 1 and 2: one row per observation, at most cap of them. Rows
// beyond the capacity are not read; the returned warning says so.
std::string read_rows_by_observation(Problem& P, FreeReader& rd, DataFile& file,
                                     const std::string& name, int itype, int cap,
                                     RowChecks& checks) {
  int count = 0;
  for (int i = 1; i <= cap; ++i) {
    bool complete = false;
    if (itype == 1) {
      const Slot row[] = {Slot::of(P.XA(i)), Slot::of(P.YD(i))};
      complete = read_checked_row(rd, file, checks, row);
    } else {
      const Slot row[] = {Slot::of(P.XA(i)), Slot::of(P.SIGXI(i)), Slot::of(P.YD(i)),
                          Slot::of(P.SIGYI(i))};
      complete = read_checked_row(rd, file, checks, row);
    }
    if (!complete) break;
    if (itype == 1) {
      P.SIGXI(i) = 1.0;
      P.SIGYI(i) = 1.0;
    } else {
      // The row ends on the line just read.
      negative_sigma(name, file.line(), 2, 'x', P.SIGXI(i));
      negative_sigma(name, file.line(), 4, 'y', P.SIGYI(i));
      P.SIGXI(i) = P.SIGXI(i) + 1.0E-36;
      P.SIGYI(i) = P.SIGYI(i) + 1.0E-36;
    }
    ++count;
  }
  checks.end();
  P.N = count;
  if (count < cap || !file.rest_has_data()) return {};
  const std::string read = count == 1 ? " observation; the first row was read (to line "
                                       : " observations; the first " + std::to_string(count) +
                                             " rows were read (to line ";
  return name + ": layout " + std::to_string(itype) + " holds at most " + std::to_string(cap) +
         read + std::to_string(file.line()) + ") and the rest of the file was not";
}

// The line of the data file that holds row `row` of the observations: the
// open file is read again from the top, the same way, up to that row; 0
// when it cannot be read again. Never opened again by its name: a FIFO
// would wait for a writer that has gone.
int line_of_row(DataFile& file, int row) {
  if (!file.rewind()) return 0;
  std::string title;
  if (!file.next_line(title)) return 0;
  FreeReader rd(file);
  double a = 0.0, b = 0.0;
  for (int i = 1; i <= row; ++i) {
    const Slot slots[] = {Slot::of(a), Slot::of(b)};
    if (!rd.read(slots)) break;
  }
  return file.line();
}

// Layouts 3 and 4: all values first, then all uncertainties, through two
// column buffers of 2 * cap rows. The buffers are the observation arrays
// themselves: rows 1..cap of the first column go to XA, rows cap+1..2*cap
// to SIGXI (the second column likewise to YD and SIGYI), so a large
// capacity needs no second copy of the data. A file with more observations
// than cap is an input error: its second block would begin in the middle
// of the values.
void read_rows_in_blocks(Problem& P, FreeReader& rd, DataFile& file, const std::string& name,
                         int itype, int cap, RowChecks& checks) {
  const int rows = 2 * cap;
  auto first = [&](int r) -> double& { return r <= cap ? P.XA(r) : P.SIGXI(r - cap); };
  auto second = [&](int r) -> double& { return r <= cap ? P.YD(r) : P.SIGYI(r - cap); };
  int count = 0;
  for (int r = 1; r <= rows; ++r) {
    const Slot row[] = {Slot::of(first(r)), Slot::of(second(r))};
    if (!read_checked_row(rd, file, checks, row)) break;
    ++count;
  }
  checks.end();
  if (count == rows) {
    // Count the rows beyond the buffers; a bad token there ends the count
    // (the file holds more rows in any case).
    long long total = count;
    bool counted = true;
    double a = 0.0;
    double b = 0.0;
    const Slot row[] = {Slot::of(a), Slot::of(b)};
    try {
      while (rd.read(row)) ++total;
    } catch (const InputError&) {
      counted = false;
    }
    if (!counted || total / 2 > cap) {
      const std::string all = counted ? std::to_string(total) + " rows (" +
                                            std::to_string(total / 2) + " observations)"
                                      : "more than " + std::to_string(total) + " rows";
      throw InputError(name + ": " + all + ", more than layout " + std::to_string(itype) +
                       " holds (" + std::to_string(cap) + " observations in " +
                       std::to_string(rows) + " rows); its " +
                       (itype == 4 ? "weights" : "standard deviations") +
                       " would be read from the wrong rows");
    }
  }
  const int n = count / 2;
  for (int i = 1; i <= n; ++i) {
    if (itype == 3 && (first(n + i) < 0.0 || second(n + i) < 0.0)) {
      const int line = line_of_row(file, n + i);
      negative_sigma(name, line, 1, 'x', first(n + i));
      negative_sigma(name, line, 2, 'y', second(n + i));
    }
    if (itype == 4 && (first(n + i) < 0.0 || second(n + i) < 0.0)) {
      // A negative weight has no standard deviation.
      const int line = line_of_row(file, n + i);
      throw InputError((line > 0 ? name + ", line " + std::to_string(line) : name) +
                       ": a weight is negative; weights must be zero or positive");
    }
  }
  // Row n+i holds the uncertainties of observation i. Going down from n,
  // every row is read before its place is written: row n+i lies in SIGXI
  // at n+i-cap <= i, or in XA beyond n.
  for (int i = n; i >= 1; --i) {
    P.SIGXI(i) = first(n + i) + 1.0E-36;
    P.SIGYI(i) = second(n + i) + 1.0E-36;
  }
  // What the buffers held beyond the observations (including a row cut
  // short by the end of the file) is not data.
  for (int r = n + 1; r <= std::min(count + 1, rows); ++r) {
    if (r <= cap) {
      P.XA(r) = 0.0;
      P.YD(r) = 0.0;
    }
    if (r - cap > n) {
      P.SIGXI(r - cap) = 0.0;
      P.SIGYI(r - cap) = 0.0;
    }
  }
  if (itype == 4) {
    for (int i = 1; i <= n; ++i) {
      P.SIGXI(i) = 1.0 / std::sqrt(P.SIGXI(i));
      P.SIGYI(i) = 1.0 / std::sqrt(P.SIGYI(i));
    }
  }
  P.N = n;
}

}  // namespace

DataFileRead read_data_file(Problem& P, Io& io, const std::string& name_arg,
                            const ReaderCapacity& cap, const RowChecks::Warn& warn) {
  std::string name = trim_blanks(name_arg);
  std::FILE* f = open_data_file(io, name);
  P.DATA_FILE = name;
  DataFile file(f, name);
  io.protect_input(file.stream(), "the data file '" + name + "'");
  DataFileRead result;
  result.name = name;
  std::string title;
  if (!file.next_line(title)) {
    throw InputError("data file '" + name + "' is empty: it has no title line");
  }
  check_title(name, title, warn);
  title.resize(78, ' ');
  P.TITLE = title;

  static const Layout ECHO("(/2X,A78/)");
  // The heading's literal begins with a horizontal tab.
  static const Layout MENU0HEAD("(5X,'\t##   MENU 0: DATA FORMAT TYPE   ##'/)");
  static const Layout MENU0(
      "(3X,'ENTER NUMBER TO MATCH INPUT DATA TYPE'/5X,'1:  2 COLUMNS: X-COLUMN  Y-COLUMN (ALL "
      "STANDARD DEVIATIONS WILL BE SET TO 1)',4X,'2:  4 COLUMNS: X-COL  SIG(X)   Y-COL "
      "SIG(Y)'/5X,'3:  2 COLUMNS: X FOLLOWED BY SIG(X); Y FOLLOWED BY SIG(Y)'/5X,'4:  2 "
      "COLUMNS: X FOLLOWED BY WT(X); Y FOLLOWED BY WT(Y)'/)");
  io.write(Unit::Console, ECHO, {P.TITLE});
  io.write(Unit::Console, MENU0HEAD);
  io.write(Unit::Console, MENU0);
  P.ITYPE = ask_layout(io);

  FreeReader rd(file);
  RowChecks checks(name, P.ITYPE, warn);
  if (P.ITYPE == 1 || P.ITYPE == 2) {
    result.warning = read_rows_by_observation(P, rd, file, name, P.ITYPE,
                                              std::min(cap.by_observation, obs_capacity(P)),
                                              checks);
  } else {
    read_rows_in_blocks(P, rd, file, name, P.ITYPE, std::min(cap.in_blocks, obs_capacity(P)),
                        checks);
  }
  result.summary = "read " + std::to_string(P.N) +
                   (P.N == 1 ? " observation from " : " observations from ") + name +
                   ", layout " + std::to_string(P.ITYPE) + ": " + layout_words(P.ITYPE);
  return result;
}

}  // namespace drelk
