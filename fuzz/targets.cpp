// Fuzz target bodies. Every target bounds its own work: the input is cut
// to a fixed size, a session gets a fixed number of console lines and a
// fixed budget of model evaluations, and a layout is only rendered when
// its nested repeat counts cannot multiply into a long loop.
#include "targets.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "fitcli/data_table.h"
#include "input/data_reader.h"
#include "records/io.h"
#include "state/problem.h"
#include "usermodels/user_models.h"

namespace drelk::fuzz {

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

// A fresh folder for the files of one input, removed with everything in it
// (the program writes only plain files there).
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/drelk-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) fail("cannot create a scratch folder");
    path_ = tmpl;
  }
  ~ScratchDir() {
    for (const char* f : {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR", "data.dat", "models",
                          Io::LOCK_FILE})
      unlink((path_ + "/" + f).c_str());
    rmdir(path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_whole(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot write " + path);
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A stream reading the given text (an empty text reads as /dev/null).
std::FILE* input_stream(std::string& text) {
  if (text.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(text.data(), text.size(), "rb");
}

class Stream {
 public:
  explicit Stream(std::FILE* f) : f_(f) {
    if (f_ == nullptr) fail("cannot open a stream");
  }
  ~Stream() { std::fclose(f_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};

std::string_view cut(const std::uint8_t* data, std::size_t size, std::size_t max) {
  return {reinterpret_cast<const char*>(data), size < max ? size : max};
}

// ---------------------------------------------------------------- data file

void check_observations(const Problem& P) {
  const int cap = (P.ITYPE == 3 || P.ITYPE == 4) ? 100 : MAXOBS;
  if (P.N < 0 || P.N > cap) fail("N = " + std::to_string(P.N) + " out of 0.." + std::to_string(cap));
  if (P.TITLE.size() != 78) fail("title is not 78 characters");
  for (int i = 1; i <= P.N; ++i) {
    if (!std::isfinite(P.XA(i)) || !std::isfinite(P.YD(i)) || !std::isfinite(P.SIGXI(i)) ||
        !std::isfinite(P.SIGYI(i)))
      fail("observation " + std::to_string(i) + " is not finite");
    if (P.ITYPE == 4 && !(P.SIGXI(i) > 0.0 && P.SIGYI(i) > 0.0))
      fail("layout 4 gave a standard deviation that is not positive");
  }
}

// ------------------------------------------------------------ free-form input

class TextLines : public LineSource {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  bool next_line(std::string& line) override {
    line.clear();
    if (pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    line.assign(text_.substr(pos_, end - pos_));
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++count_;
    return true;
  }
  std::string where() const override { return "fuzz input, line " + std::to_string(count_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int count_ = 0;
};

// ------------------------------------------------------------------- layout

// The nested repeat counts (numbers written before '(') multiplied
// together bound the loop of a rendering; a layout text whose product
// passes the bound is not rendered (the program's own layouts stay far
// below it).
bool repeat_product_small(std::string_view t) {
  double product = 1.0;
  for (std::size_t p = 0; p < t.size();) {
    if (t[p] < '0' || t[p] > '9') {
      ++p;
      continue;
    }
    double n = 0.0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') n = n * 10.0 + (t[p++] - '0');
    std::size_t q = p;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    if (q < t.size() && t[q] == '(' && n > 1.0) product *= n;
    if (product > 20000.0) return false;
  }
  return true;
}

// Collects the records, checks their size and stops a rendering whose
// output runs away.
struct CheckingSink : RecordSink {
  std::size_t total = 0;
  struct TooMuch {};
  void record(std::string_view rec) override {
    total += rec.size() + 1;
    if (total > (1u << 22)) throw TooMuch{};
  }
};

// ------------------------------------------------------------------ session

const char* const kSessionData =
    "FUZZ SESSION DATA\n"
    "1 0.1 2.1 0.2\n"
    "2 0.1 3.9 0.2\n"
    "3 0.2 6.2 0.1\n"
    "4 0.1 8.1 0.3\n"
    "5 0.3 9.8 0.2\n"
    "6 0.2 12.2 0.2\n";

int no_command(const char*) { return 0; }

}  // namespace

int fuzz_data_reader(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view file = cut(data + 1, size - 1, kMaxDataFile);
  std::string answer = std::to_string(data[0] % 4 + 1) + "\n";
  ScratchDir dir;
  const std::string path = dir.file("data.dat");
  write_whole(path, file);
  Stream in(input_stream(answer));
  Stream out(std::fopen("/dev/null", "wb"));
  Problem P;
  Io io(in.get(), out.get(), dir.path());
  try {
    read_data_file(P, io, path);
  } catch (const InputError& e) {
    if (std::strlen(e.what()) == 0) fail("input error without a message");
    return 0;
  }
  check_observations(P);
  return 0;
}

int fuzz_free_reader(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Bits 0-2: the number of variables per read (1..8); bits 3-7: which of
  // the first five are reals (the rest are integers).
  const int count = data[0] % 8 + 1;
  const int real_mask = data[0] >> 3;
  TextLines lines(cut(data + 1, size - 1, kMaxFreeInput));
  FreeReader reader(lines);
  std::int32_t ints[8] = {};
  double reals[8] = {};
  Slot slots[8];
  for (int k = 0; k < count; ++k)
    slots[k] = ((real_mask >> k) & 1) != 0 ? Slot::of(reals[k]) : Slot::of(ints[k]);
  try {
    while (reader.read(std::span<const Slot>(slots, static_cast<std::size_t>(count)))) {
      for (int k = 0; k < count; ++k)
        if (slots[k].r != nullptr && !std::isfinite(reals[k])) fail("a non-finite real was read");
    }
  } catch (const InputError& e) {
    if (std::string_view(e.what()).find("fuzz input, line ") == std::string_view::npos)
      fail(std::string("input error without its place: ") + e.what());
  }
  return 0;
}

int fuzz_layout(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = cut(data, size, kMaxLayoutInput);
  const std::size_t nl = in.find('\n');
  const std::string_view text = in.substr(0, nl);
  if (!repeat_product_small(text)) return 0;
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  std::vector<Value> values;
  while (!rest.empty() && values.size() < 200) {
    const unsigned char kind = static_cast<unsigned char>(rest[0]) % 3;
    rest.remove_prefix(1);
    if (kind == 0) {
      std::int32_t v = 0;
      std::memcpy(&v, rest.data(), rest.size() < 4 ? rest.size() : 4);
      rest.remove_prefix(rest.size() < 4 ? rest.size() : 4);
      values.emplace_back(v);
    } else if (kind == 1) {
      double v = 0.0;
      std::memcpy(&v, rest.data(), rest.size() < 8 ? rest.size() : 8);
      rest.remove_prefix(rest.size() < 8 ? rest.size() : 8);
      values.emplace_back(v);
    } else {
      std::size_t len = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % 100;
      if (!rest.empty()) rest.remove_prefix(1);
      if (len > rest.size()) len = rest.size();
      values.emplace_back(rest.substr(0, len));
      rest.remove_prefix(len);
    }
  }

  CheckingSink free_sink;
  try {
    render_free(values, free_sink);
  } catch (const CheckingSink::TooMuch&) {
    fail("free-form output ran away");
  }
  try {
    const Layout layout(text);
    CheckingSink sink;
    layout.render(values, sink);
  } catch (const std::invalid_argument&) {
    // A layout the parser refuses, or a value of the wrong kind.
  } catch (const CheckingSink::TooMuch&) {
    // Large but finite output (repeat counts times wide blanks).
  }
  return 0;
}

namespace {

// One whole run with the given data file and typed answers, within the
// session bounds.
void run_bounded_session(std::string_view data_file, std::string typed) {
  int lines = 0;
  for (std::size_t p = 0; p < typed.size(); ++p) {
    if (typed[p] == '\n' && ++lines == kMaxSessionLines) {
      typed.resize(p + 1);
      break;
    }
  }
  ScratchDir dir;
  const std::string path = dir.file("data.dat");
  write_whole(path, data_file);
  Stream in(input_stream(typed));
  Stream out(std::fopen("/dev/null", "wb"));
  Stream err(std::fopen("/dev/null", "wb"));
  SessionOptions options;
  options.command_runner = &no_command;
  options.eval_limit = kSessionEvalLimit;
  // The output files land in the scratch folder.
  const int status = run_session({path}, in.get(), out.get(), err.get(), dir.path(), options);
  if (status != EXIT_ORDERLY && status != EXIT_INPUT_ERROR && status != EXIT_FIT_STOP &&
      status != EXIT_EVAL_LIMIT)
    fail("session ended with status " + std::to_string(status));
}

}  // namespace

int fuzz_session(const std::uint8_t* data, std::size_t size) {
  run_bounded_session(kSessionData, std::string(cut(data, size, kMaxSessionInput)));
  return 0;
}

int fuzz_session_data(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = cut(data, size, kMaxSessionInput);
  const std::size_t nul = in.find('\0');
  const std::string_view file = in.substr(0, nul);
  const std::string_view typed =
      nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  run_bounded_session(file, std::string(typed));
  return 0;
}

int fuzz_models(const std::uint8_t* data, std::size_t size) {
  ScratchDir dir;
  const std::string path = dir.file("models");
  write_whole(path, cut(data, size, kMaxModelsInput));
  UserModels models;
  try {
    models.load(path);
  } catch (const UserModelError& e) {
    // Every fault names the file.
    if (std::string_view(e.what()).rfind(path, 0) != 0)
      fail(std::string("models file error without the file: ") + e.what());
    for (int slot = 7; slot <= 10; ++slot)
      if (models.has(slot)) fail("a failed load left a model in place");
    return 0;
  }
  const double xs[] = {0.0, 1.0, -1.5, 1.0E300, -1.0E-300};
  double a[10];
  for (int slot = 1; slot <= 12; ++slot) {
    const bool defined = models.has(slot);
    if (defined != (slot >= 7 && slot <= 10 && models.text(slot) != nullptr))
      fail("slot " + std::to_string(slot) + ": has() and text() disagree");
    if (defined && models.text(slot)[0] == '\0') fail("a model without an expression");
    for (double x : xs) {
      for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < 10; ++k) a[k] = set == 0 ? 1.0 + k : -0.5 * k;
        double value = 0.0;
        if (models.eval(slot, x, a, &value) != defined)
          fail("slot " + std::to_string(slot) + ": eval() and has() disagree");
        // Any value, finite or not, is a result: the fit judges it.
      }
    }
  }
  return 0;
}

// ------------------------------------------------------- drelk fit's data

namespace {

// The table as read, or its error, as one text to compare two readings.
std::string table_or_error(const std::string& path) {
  fitcli::DataTable t;
  try {
    t = fitcli::read_data_table(path);
  } catch (const fitcli::DataError& e) {
    // Every fault names the file.
    if (std::string_view(e.what()).rfind(path, 0) != 0)
      fail(std::string("data table error without the file: ") + e.what());
    return std::string("error: ") + e.what();
  } catch (const fitcli::DataFileError& e) {
    fail(std::string("a written data file cannot be read: ") + e.what());
  }
  // A table read whole: every column as long as the others, every value
  // finite, a line of the file for every row, in order; a name for every
  // column or none, and none empty.
  if (t.columns < 1 || t.values.size() != static_cast<std::size_t>(t.columns))
    fail("a table of " + std::to_string(t.columns) + " columns holds " +
         std::to_string(t.values.size()));
  if (t.rows() < 1) fail("a table without rows was read");
  if (t.lines.size() != static_cast<std::size_t>(t.rows())) fail("rows and lines disagree");
  for (std::size_t r = 1; r < t.lines.size(); ++r)
    if (t.lines[r] <= t.lines[r - 1]) fail("the lines of the rows are not in order");
  if (!t.names.empty() && t.names.size() != static_cast<std::size_t>(t.columns))
    fail("the header names " + std::to_string(t.names.size()) + " of " +
         std::to_string(t.columns) + " columns");
  std::string text = "table " + std::to_string(t.columns) + "\n";
  for (const std::string& n : t.names) {
    if (n.empty()) fail("an empty column name");
    text += n + "\n";
  }
  for (int c = 0; c < t.columns; ++c) {
    const std::vector<double>& v = t.values[static_cast<std::size_t>(c)];
    if (v.size() != static_cast<std::size_t>(t.rows())) fail("columns of different lengths");
    for (double x : v) {
      if (!std::isfinite(x)) fail("a value that is not finite");
      char b[32];
      std::snprintf(b, sizeof b, "%a ", x);
      text += b;
    }
    // Every column is found by its number, and by its name when that is
    // the only column of the name.
    if (t.column_of(std::to_string(c + 1)) != c) fail("a column not found by its number");
    if (!t.names.empty()) {
      int same = 0;
      for (const std::string& n : t.names) same += n == t.names[static_cast<std::size_t>(c)];
      bool number = true;
      for (char ch : t.names[static_cast<std::size_t>(c)]) number = number && ch >= '0' && ch <= '9';
      if (same == 1 && !number && t.column_of(t.names[static_cast<std::size_t>(c)]) != c)
        fail("a column not found by its name");
    }
    try {
      fitcli::check_positive(t, c, "fuzz");
    } catch (const fitcli::DataError& e) {
      if (std::string_view(e.what()).rfind(path, 0) != 0)
        fail(std::string("check_positive without the file: ") + e.what());
    }
  }
  for (long line : t.lines) text += " " + std::to_string(line);
  return text;
}

}  // namespace

int fuzz_data_table(const std::uint8_t* data, std::size_t size) {
  std::string text(cut(data, size, kMaxDataFile));
  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    const std::size_t n = nul + 2 < text.size()
                              ? static_cast<unsigned char>(text[nul + 1]) +
                                    256u * static_cast<unsigned char>(text[nul + 2])
                              : 0;
    text.resize(nul);
    if (!text.empty()) text.append(32 * n, text.back());
  }
  ScratchDir dir;
  const std::string path = dir.file("data.dat");
  write_whole(path, text);
  const std::string as_is = table_or_error(path);
  // The same lines with LF ends: CR LF and CR alone end a line as LF does.
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\r') {
      lf += text[k];
    } else {
      lf += '\n';
      if (k + 1 < text.size() && text[k + 1] == '\n') ++k;
    }
  }
  if (lf != text) {
    write_whole(path, lf);
    const std::string with_lf = table_or_error(path);
    if (with_lf != as_is)
      fail("the line ends change the reading:\n" + as_is.substr(0, 400) + "\n---\n" +
           with_lf.substr(0, 400));
  }
  return 0;
}

}  // namespace drelk::fuzz
