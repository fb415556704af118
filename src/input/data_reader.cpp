#include "input/data_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
  DataFile(std::FILE* f, std::string name) : f_(f), name_(std::move(name)) {}
  ~DataFile() override {
    if (f_ != nullptr) std::fclose(f_);
  }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  bool next_line(std::string& line) override {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::fgetc(f_)) != EOF) {
      any = true;
      if (c == '\n') break;
      line.push_back(static_cast<char>(c));
      if (line.size() > MAX_INPUT_LINE) {
        throw InputError(name_ + ", line " + std::to_string(line_ + 1) + ": longer than " +
                         std::to_string(MAX_INPUT_LINE) + " characters");
      }
    }
    if (!any) {
      if (std::ferror(f_) != 0) {
        throw InputError(name_ + ", line " + std::to_string(line_ + 1) +
                         ": cannot be read: " + std::strerror(errno));
      }
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_;
    return true;
  }
  std::string where() const override { return name_ + ", line " + std::to_string(line_); }
  int line() const { return line_; }
  const std::string& name() const { return name_; }
  std::FILE* stream() const { return f_; }

  // Whether the lines not yet read hold anything but separators (blanks,
  // tabs, commas, line ends). Reads to the first such character and keeps
  // nothing, so a long line cannot hold memory.
  bool rest_has_data() {
    int c = 0;
    while ((c = std::fgetc(f_)) != EOF) {
      if (c != ' ' && c != '\t' && c != ',' && c != '\r' && c != '\n') return true;
    }
    return false;
  }

 private:
  std::FILE* f_;
  std::string name_;
  int line_ = 0;
};

std::string ask_file_name(Io& io) {
  for (;;) {
    io.raw("File name missing or blank - please enter file name\r\nUNIT 7? ");
    std::string typed = io.read_line();
    if (typed.size() > 81) typed.resize(81);
    std::string name = trim_blanks(typed);
    if (!name.empty()) return name;
  }
}

// The observations layouts 1 and 2 hold.
int row_layout_capacity() { return MAXOBS; }
// The observations layouts 3 and 4 hold (twice as many rows: the values,
// then their standard deviations or weights).
int block_layout_capacity() { return 100; }

// Layouts 1 and 2: one row per observation, up to the capacity. Rows
// beyond it are not read; the returned warning says so.
std::string read_rows_by_observation(Problem& P, FreeReader& rd, DataFile& file, int itype) {
  const int capacity = row_layout_capacity();
  int count = 0;
  for (int i = 1; i <= capacity; ++i) {
    bool complete = false;
    if (itype == 1) {
      const Slot row[] = {Slot::of(P.XA(i)), Slot::of(P.YD(i))};
      complete = rd.read(row);
    } else {
      const Slot row[] = {Slot::of(P.XA(i)), Slot::of(P.SIGXI(i)), Slot::of(P.YD(i)),
                          Slot::of(P.SIGYI(i))};
      complete = rd.read(row);
    }
    if (!complete) break;
    if (itype == 1) {
      P.SIGXI(i) = 1.0;
      P.SIGYI(i) = 1.0;
    } else {
      P.SIGXI(i) = P.SIGXI(i) + 1.0E-36;
      P.SIGYI(i) = P.SIGYI(i) + 1.0E-36;
    }
    ++count;
  }
  P.N = count;
  if (count < capacity || !file.rest_has_data()) return {};
  return file.name() + ": layout " + std::to_string(itype) + " holds at most " +
         std::to_string(capacity) + " observations; the first " + std::to_string(count) +
         " rows were read (to line " + std::to_string(file.line()) +
         ") and the rest of the file was not";
}

// Layouts 3 and 4: all values first, then all uncertainties, through two
// column buffers of twice the capacity in rows. A file with more
// observations than that is an input error: its second block would begin
// in the middle of the values.
void read_rows_in_blocks(Problem& P, FreeReader& rd, DataFile& file, const std::string& name,
                         int itype) {
  const int capacity = block_layout_capacity();
  const int ROWS = 2 * capacity;
  std::vector<double> first(static_cast<std::size_t>(ROWS) + 1);
  std::vector<double> second(static_cast<std::size_t>(ROWS) + 1);
  std::vector<int> line_of(static_cast<std::size_t>(ROWS) + 1);
  int count = 0;
  for (int i = 1; i <= ROWS; ++i) {
    const Slot row[] = {Slot::of(first[static_cast<std::size_t>(i)]),
                        Slot::of(second[static_cast<std::size_t>(i)])};
    if (!rd.read(row)) break;
    line_of[static_cast<std::size_t>(i)] = file.line();
    ++count;
  }
  if (count == ROWS) {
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
    if (!counted || total / 2 > capacity) {
      const std::string rows =
          counted ? std::to_string(total) + " rows (" + std::to_string(total / 2) +
                        " observations)"
                  : "more than " + std::to_string(total) + " rows";
      throw InputError(name + ": " + rows + ", more than layout " + std::to_string(itype) +
                       " holds (" + std::to_string(capacity) + " observations in " +
                       std::to_string(ROWS) + " rows); its " +
                       (itype == 4 ? "weights" : "standard deviations") +
                       " would be read from the wrong rows");
    }
  }
  const auto at = [](int i) { return static_cast<std::size_t>(i); };
  const int n = count / 2;
  for (int i = 1; i <= n; ++i) {
    if (itype == 4 && (first[at(n + i)] < 0.0 || second[at(n + i)] < 0.0)) {
      // A negative weight has no standard deviation.
      throw InputError(name + ", line " + std::to_string(line_of[at(n + i)]) +
                       ": a weight is negative; weights must be zero or positive");
    }
  }
  for (int i = 1; i <= n; ++i) {
    P.XA(i) = first[at(i)];
    P.YD(i) = second[at(i)];
    P.SIGXI(i) = first[at(n + i)] + 1.0E-36;
    P.SIGYI(i) = second[at(n + i)] + 1.0E-36;
    if (itype == 4) {
      P.SIGXI(i) = 1.0 / std::sqrt(P.SIGXI(i));
      P.SIGYI(i) = 1.0 / std::sqrt(P.SIGYI(i));
    }
  }
  P.N = n;
}

}  // namespace

DataFileRead read_data_file(Problem& P, Io& io, const std::string& name_arg) {
  std::string name = trim_blanks(name_arg);
  if (name.empty()) name = ask_file_name(io);

  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) {
    throw InputError("cannot open data file '" + name + "': " + std::strerror(errno));
  }
  DataFile file(f, name);
  io.protect_input(file.stream(), "the data file '" + name + "'");
  DataFileRead result;
  result.name = name;
  std::string title;
  if (!file.next_line(title)) {
    throw InputError("data file '" + name + "' is empty: it has no title line");
  }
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
  P.ITYPE = io.read_int();

  FreeReader rd(file);
  if (P.ITYPE == 1 || P.ITYPE == 2) {
    result.warning = read_rows_by_observation(P, rd, file, P.ITYPE);
  } else if (P.ITYPE == 3 || P.ITYPE == 4) {
    read_rows_in_blocks(P, rd, file, name, P.ITYPE);
  }
  // Any other answer reads no row and N keeps its value.
  return result;
}

}  // namespace drelk
