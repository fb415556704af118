// The console and the four output files: carriage control on the console,
// whole records with CR LF in the files, lazy opening, the flush points,
// console reads, pause and stop.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "records/io.h"

namespace drelk {

const char* unit_name(Unit u) {
  switch (u) {
    case Unit::Console: return "console";
    case Unit::DRKOUTC: return "DRKOUTC";
    case Unit::DRKOUTF: return "DRKOUTF";
    case Unit::DRKOUTT: return "DRKOUTT";
    case Unit::DRKOUTR: return "DRKOUTR";
  }
  return "?";
}

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kPauseText = "Pause - Please enter a blank line (to continue) or a DOS command.";
constexpr const char* kStopText = "Stop - Program terminated.";
constexpr const char* kEndOfInput = "console: end of input while waiting for an answer";

// Console lines, read through the C stream. A line whose first non-blank
// character is '#' is a comment (in a file of answers) and is passed over;
// with echo on, every line read, comments included, is shown on the
// console where a terminal would show it as typed.
class ConsoleSource : public LineSource {
 public:
  explicit ConsoleSource(std::FILE* in) : in_(in) {}
  bool next_line(std::string& line) override;
  std::string where() const override { return "console"; }
  Io::Impl* owner = nullptr;  // receives the echo

 private:
  bool raw_line(std::string& line);
  std::FILE* in_;
};

bool ConsoleSource::raw_line(std::string& line) {
  line.clear();
  if (in_ == nullptr) return false;
  // Character by character, so that NUL bytes count like any other.
  bool got = false;
  int c = 0;
  while ((c = std::fgetc(in_)) != EOF) {
    got = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() > MAX_INPUT_LINE)
      throw InputError("console: a line is longer than " + std::to_string(MAX_INPUT_LINE) +
                       " characters");
  }
  if (!got) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool is_comment_line(const std::string& line) {
  const std::size_t k = line.find_first_not_of(" \t");
  return k != std::string::npos && line[k] == '#';
}

int run_with_system(const char* command) { return std::system(command); }

int file_index(Unit u) { return static_cast<int>(u) - static_cast<int>(Unit::DRKOUTC); }

}  // namespace

// The state of the console and the four files for the whole run; only
// Io's members touch it.
struct Io::Impl {
  // The console streams and the folder of the output files (from Io's
  // constructor: stdin, stdout and the current folder in the program).
  std::FILE* in;
  std::FILE* out;
  std::string dir;

  std::string con;         // console text not yet written to `out`
  bool first = true;       // nothing has been written to the console yet
  bool open_line = false;  // the console line is not yet completed
  bool after_raw = false;  // the last console output was a raw prompt

  // DRKOUTC, DRKOUTF, DRKOUTT, DRKOUTR in Unit order; null until a file's
  // first write or open() creates it, null again after close().
  std::array<std::FILE*, 4> files{};
  // The console as a line source and the free-form reader on it (the rest
  // of the last line read is discarded after every read statement).
  ConsoleSource source;
  FreeReader reader;
  std::vector<Slot> slots;  // reused by read_ints/read_reals
  int (*runner)(const char*) = &run_with_system;  // a command typed at a pause
  bool echo = false;  // --echo: show every console line read

  Impl(std::FILE* i, std::FILE* o, std::string d)
      : in(i), out(o), dir(std::move(d)), source(i), reader(source) {
    con.reserve(4096);
    source.owner = this;
  }

  // A console line just read, shown after its prompt as a terminal shows
  // a typed line: the text, then the end of the line.
  void echo_line(const std::string& line) {
    con.append(line);
    con += kCrLf;
    first = false;
    open_line = false;
    after_raw = false;
    flush_console();
  }

  std::string path(Unit u) const {
    return dir.empty() ? std::string(unit_name(u)) : dir + "/" + unit_name(u);
  }
  [[noreturn]] void file_error(Unit u, const char* what, int err) const {
    throw FileError(std::string(unit_name(u)) + ": cannot " + what + " " + path(u) + ": " +
                    std::strerror(err));
  }

  // Carriage control: the first character steers the line structure.
  void console_record(std::string_view rec) {
    const char c = rec.empty() ? ' ' : rec[0];
    switch (c) {
      case '0': con += "\r\n\r\n"; break;
      case '1': con += "\r\n\f"; break;
      case '+': con += '\r'; break;
      default:
        if (!first) con += kCrLf;
        break;
    }
    if (!rec.empty()) con.append(rec.substr(1));
    first = false;
    open_line = true;
    after_raw = false;
  }

  std::FILE* file(Unit u) {
    std::FILE*& f = files[static_cast<std::size_t>(file_index(u))];
    if (f == nullptr) {
      const std::string p = path(u);
      errno = 0;
      f = std::fopen(p.c_str(), "wb");
      if (f == nullptr) file_error(u, "create", errno != 0 ? errno : EIO);
    }
    return f;
  }

  void file_record(Unit u, std::FILE* f, std::string_view rec) {
    errno = 0;
    if ((!rec.empty() && std::fwrite(rec.data(), 1, rec.size(), f) != rec.size()) ||
        std::fwrite(kCrLf, 1, 2, f) != 2)
      file_error(u, "write", errno != 0 ? errno : EIO);
  }

  void flush_console() {
    if (!con.empty() && out != nullptr) std::fwrite(con.data(), 1, con.size(), out);
    con.clear();
    if (out != nullptr) std::fflush(out);
  }

  void flush_files() {
    for (Unit u : {Unit::DRKOUTC, Unit::DRKOUTF, Unit::DRKOUTT, Unit::DRKOUTR}) {
      std::FILE* f = files[static_cast<std::size_t>(file_index(u))];
      errno = 0;
      if (f != nullptr && std::fflush(f) != 0) file_error(u, "write", errno != 0 ? errno : EIO);
    }
  }

  void complete_line() {
    if (open_line) con += kCrLf;
    open_line = false;
    after_raw = false;
  }

  // Every console read: the open line is completed (a raw prompt stays on
  // its line, the answer is typed after it), everything is flushed.
  void before_read() {
    if (open_line && !after_raw) con += kCrLf;
    open_line = false;
    after_raw = false;
    flush_console();
    flush_files();
  }

  void close(Unit u) {
    std::FILE*& f = files[static_cast<std::size_t>(file_index(u))];
    if (f == nullptr) return;
    std::FILE* g = f;
    f = nullptr;
    errno = 0;
    if (std::fclose(g) != 0) file_error(u, "write", errno != 0 ? errno : EIO);
  }
};

bool ConsoleSource::next_line(std::string& line) {
  for (;;) {
    if (!raw_line(line)) return false;
    if (owner != nullptr && owner->echo) owner->echo_line(line);
    if (!is_comment_line(line)) return true;
  }
}

Io::Io(std::FILE* in, std::FILE* out, std::string dir)
    : impl_(std::make_unique<Impl>(in, out, std::move(dir))) {}

Io::~Io() {
  try {
    impl_->flush_console();
  } catch (...) {
  }
  for (std::FILE*& f : impl_->files) {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
  }
}

// The console sink and the file sink of one write.
namespace {
struct ConsoleSink : RecordSink {
  Io::Impl& io;
  explicit ConsoleSink(Io::Impl& i) : io(i) {}
  void record(std::string_view rec) override { io.console_record(rec); }
};
struct FileSink : RecordSink {
  Io::Impl& io;
  Unit u;
  std::FILE* f;
  FileSink(Io::Impl& i, Unit unit, std::FILE* file) : io(i), u(unit), f(file) {}
  void record(std::string_view rec) override { io.file_record(u, f, rec); }
};
}  // namespace

void Io::write(Unit u, const Layout& layout, std::span<const Value> values) {
  if (u == Unit::Console) {
    ConsoleSink sink(*impl_);
    layout.render(values, sink);
  } else {
    FileSink sink(*impl_, u, impl_->file(u));
    layout.render(values, sink);
  }
}

void Io::write_free(Unit u, std::span<const Value> values) {
  if (u == Unit::Console) {
    ConsoleSink sink(*impl_);
    render_free(values, sink);
  } else {
    FileSink sink(*impl_, u, impl_->file(u));
    render_free(values, sink);
  }
}

void Io::raw(std::string_view text) {
  if (text.empty()) return;
  impl_->con.append(text);
  impl_->first = false;
  impl_->open_line = text.back() != '\n';
  impl_->after_raw = impl_->open_line;
}

void Io::read(std::span<const Slot> slots) {
  impl_->before_read();
  if (!impl_->reader.read(slots)) throw InputError(kEndOfInput);
}

std::int32_t Io::read_int() {
  std::int32_t v = 0;
  const Slot s = Slot::of(v);
  read(std::span<const Slot>(&s, 1));
  return v;
}

double Io::read_real() {
  double v = 0.0;
  const Slot s = Slot::of(v);
  read(std::span<const Slot>(&s, 1));
  return v;
}

void Io::read_ints(std::int32_t* first, int count) {
  impl_->slots.clear();
  for (int k = 0; k < count; ++k) impl_->slots.push_back(Slot::of(first[k]));
  read(impl_->slots);
}

void Io::read_reals(double* first, int count) {
  impl_->slots.clear();
  for (int k = 0; k < count; ++k) impl_->slots.push_back(Slot::of(first[k]));
  read(impl_->slots);
}

std::string Io::read_line() {
  impl_->before_read();
  std::string line;
  if (!impl_->source.next_line(line)) throw InputError(kEndOfInput);
  return line;
}

void Io::pause(std::string_view message) {
  Impl& m = *impl_;
  m.complete_line();
  m.con.append(message.empty() ? std::string_view(kPauseText) : message);
  m.con += kCrLf;
  m.first = false;
  m.flush_console();
  m.flush_files();
  std::string line;
  if (!m.source.next_line(line)) throw InputError("console: end of input at a pause");
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return;
  // The user typed a command: run it, with everything written so far out.
  flush();
  const int status = m.runner(line.c_str());
  (void)status;
}

void Io::set_echo(bool on) { impl_->echo = on; }

void Io::set_command_runner(int (*run)(const char* command)) {
  impl_->runner = run != nullptr ? run : &run_with_system;
}

void Io::stop() {
  Impl& m = *impl_;
  m.complete_line();
  m.con += kStopText;
  m.con += kCrLf;
  m.first = false;
  m.flush_console();
  close_all();
  throw StopProgram{};
}

void Io::open(Unit u) {
  if (u != Unit::Console) impl_->file(u);
}

bool Io::is_open(Unit u) const {
  if (u == Unit::Console) return true;
  return impl_->files[static_cast<std::size_t>(file_index(u))] != nullptr;
}

void Io::close(Unit u) {
  if (u != Unit::Console) impl_->close(u);
}

void Io::close_all() {
  // Every file is closed even when an earlier one fails; the first
  // failure is reported.
  std::string first_error;
  for (Unit u : {Unit::DRKOUTF, Unit::DRKOUTR, Unit::DRKOUTC, Unit::DRKOUTT}) {
    try {
      impl_->close(u);
    } catch (const FileError& e) {
      if (first_error.empty()) first_error = e.what();
    }
  }
  if (!first_error.empty()) throw FileError(first_error);
}

void Io::flush() {
  impl_->flush_console();
  impl_->flush_files();
}

void Io::finish_console() {
  impl_->complete_line();
  flush();
}

}  // namespace drelk
