// The console and the four output files: carriage control on the console,
// whole records with CR LF in the files, lazy opening, the flush points,
// console reads, pause and stop; the safety of the output folder (its
// lock, files opened without following a link, never an input file of
// the run) and the detection of every failed write.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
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

// The length of the valid UTF-8 sequence of two to four bytes starting at
// t[k], or 0 when the bytes there are not one (overlong forms and UTF-16
// surrogates are not valid).
std::size_t utf8_length(std::string_view t, std::size_t k) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(k);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (k + len > t.size()) return 0;
  if (b(k + 1) < lo || b(k + 1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i)
    if (b(k + i) < 0x80 || b(k + i) > 0xBF) return 0;
  return len;
}

// Appends the text with its control characters as '?' (see printable);
// appends in place, so a console record costs no allocation beyond the
// console buffer's own growth.
void append_printable(std::string& dst, std::string_view t) {
  for (std::size_t k = 0; k < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[k]);
    if (c < 0x80) {
      dst.push_back((c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c));
      ++k;
      continue;
    }
    const std::size_t len = utf8_length(t, k);
    if (len == 0) {
      // A byte outside UTF-8: a C1 control for an 8-bit terminal when
      // 0x80..0x9F, otherwise a character of an 8-bit code page.
      dst.push_back(c <= 0x9F ? '?' : static_cast<char>(c));
      ++k;
    } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(t[k + 1]) <= 0x9F) {
      dst += "??";  // U+0080..U+009F
      k += 2;
    } else {
      dst.append(t.substr(k, len));
      k += len;
    }
  }
}

// A typed line as an error message shows it: printable, and cut after 60
// characters.
std::string shown_line(std::string_view line) {
  constexpr std::size_t kShown = 60;
  std::string s;
  append_printable(s, line.substr(0, kShown));
  if (line.size() > kShown) s += "...";
  return s;
}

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

constexpr Unit kFileUnits[] = {Unit::DRKOUTC, Unit::DRKOUTF, Unit::DRKOUTT, Unit::DRKOUTR};

// An input file of the run, by its device and inode.
struct InputId {
  dev_t dev;
  ino_t ino;
  std::string what;
};

// "user NAME (uid N)", or "uid N" for a user without a name.
std::string owner_name(uid_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  const std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return "user " + std::string(found->pw_name) + " (" + id + ")";
  return id;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  append_printable(s, text);
  return s;
}

std::size_t utf8_length_at(std::string_view text, std::size_t k) {
  return k < text.size() ? utf8_length(text, k) : 0;
}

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
  bool console_failed = false;  // a console write has failed: the rest is dropped
  int lock_fd = -1;             // the lock of the output folder, when taken
  std::vector<InputId> inputs;  // input files no output file may be
  // The console as a line source and the free-form reader on it (the rest
  // of the last line read is discarded after every read statement).
  ConsoleSource source;
  FreeReader reader;
  std::vector<Slot> slots;  // reused by read_ints/read_reals
  int (*runner)(const char*) = &run_with_system;  // a command typed at a pause
  bool echo = false;  // --echo: show every console line read
  // A terminal's second chance. write_from: where the last console write
  // begins in `con` (npos once kept or written out). prompt: that write's
  // text, kept at a terminal so that a bad answer can be asked for again,
  // with the line state it left (prompt_open, prompt_raw).
  mutable int terminal = -1;  // whether the console input is a terminal (-1: not asked yet)
  std::size_t write_from = std::string::npos;
  std::string prompt;
  bool prompt_open = false;
  bool prompt_raw = false;
  // A console kept in memory (capture_console): the text goes to *captured
  // instead of `out`. Files off (no_files): a file unit is written only
  // where set_file_path named its file; every other file record is dropped.
  std::string* captured = nullptr;
  bool files_off = false;
  // A deferred console (defer_console): the records written and not yet
  // rendered, in order. A record's values are kept_values[first ..
  // first + count - 1], its texts copied into kept_texts (a deque: the
  // copies stay where they are as more are added); layout null for a
  // free-form record.
  struct Kept {
    const Layout* layout;
    std::size_t first, count;
  };
  bool deferring = false;
  std::vector<Kept> kept;
  std::vector<Value> kept_values;
  std::deque<std::string> kept_texts;
  std::array<std::string, 4> paths{};  // set_file_path, in Unit order

  Impl(std::FILE* i, std::FILE* o, std::string d)
      : in(i), out(o), dir(std::move(d)), source(i), reader(source) {
    con.reserve(4096);
    source.owner = this;
  }

  // A console line just read, shown after its prompt as a terminal shows
  // a typed line: the text (control characters as '?'), then the end of
  // the line.
  void echo_line(const std::string& line) {
    settle();
    append_printable(con, line);
    con += kCrLf;
    first = false;
    open_line = false;
    after_raw = false;
    flush_console();
  }

  std::string path(Unit u) const {
    const std::string& named = paths[static_cast<std::size_t>(file_index(u))];
    if (!named.empty()) return named;
    return dir.empty() ? std::string(unit_name(u)) : dir + "/" + unit_name(u);
  }
  [[noreturn]] void file_error(Unit u, const char* what, int err) const {
    throw FileError(std::string(unit_name(u)) + ": cannot " + what + " " + path(u) + ": " +
                    std::strerror(err));
  }
  [[noreturn]] void refuse(Unit u, const std::string& why) const {
    throw FileError(std::string(unit_name(u)) + ": " + path(u) + " " + why);
  }
  const InputId* input_of(const struct stat& st) const {
    for (const InputId& id : inputs)
      if (id.dev == st.st_dev && id.ino == st.st_ino) return &id;
    return nullptr;
  }
  [[noreturn]] void refuse_input(Unit u, const InputId& id) const {
    refuse(u, "is " + id.what + "; an output file never overwrites an input of the run");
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
    if (!rec.empty()) append_printable(con, rec.substr(1));
    first = false;
    open_line = true;
    after_raw = false;
  }

  std::FILE* file(Unit u) {
    std::FILE*& f = files[static_cast<std::size_t>(file_index(u))];
    if (f == nullptr && files_off && paths[static_cast<std::size_t>(file_index(u))].empty())
      return nullptr;
    if (f == nullptr) f = create(u);
    return f;
  }

  // Opens an output file empty, never through a symbolic link in its
  // place, never a FIFO or device (a FIFO without a reader would hold the
  // program), never an input file of the run. The file is emptied only
  // after these checks.
  std::FILE* create(Unit u) const {
    const std::string p = path(u);
    errno = 0;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
      const int err = errno != 0 ? errno : EIO;
      struct stat st {};
      if (err == ELOOP && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        refuse(u, "is a symbolic link; an output file is never written through a link");
      // ENXIO: a FIFO without a reader.
      if (err == ENXIO && ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        refuse(u, "is not a regular file (a FIFO or a device); it is not written");
      file_error(u, "create", err);
    }
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
      err = errno;
    } else if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      refuse(u, "is not a regular file (a FIFO or a device); it is not written");
    } else if (const InputId* id = input_of(st)) {
      ::close(fd);
      refuse_input(u, *id);
    } else if (::ftruncate(fd, 0) != 0) {
      err = errno;
    } else {
      const int fl = ::fcntl(fd, F_GETFL);
      if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) err = errno;
    }
    std::FILE* f = err == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
      if (err == 0) err = errno != 0 ? errno : EIO;
      ::close(fd);
      file_error(u, "create", err);
    }
    return f;
  }

  // One more input file of the run; refused at once when an output file
  // name already is that file.
  void add_input(const struct stat& st, const std::string& what) {
    inputs.push_back(InputId{st.st_dev, st.st_ino, what});
    check_inputs_now();
  }

  // The output file names that already are an input file of the run.
  void check_inputs_now() const {
    for (Unit u : kFileUnits) {
      struct stat st {};
      if (::stat(path(u).c_str(), &st) == 0) {
        if (const InputId* id = input_of(st)) refuse_input(u, *id);
      }
    }
  }

  void file_record(Unit u, std::FILE* f, std::string_view rec) {
    if (f == nullptr) return;  // files off
    errno = 0;
    if ((!rec.empty() && std::fwrite(rec.data(), 1, rec.size(), f) != rec.size()) ||
        std::fwrite(kCrLf, 1, 2, f) != 2)
      file_error(u, "write", errno != 0 ? errno : EIO);
  }

  bool is_terminal() const {
    if (terminal < 0) terminal = console_is_terminal() ? 1 : 0;
    return terminal == 1;
  }

  // The last console write, kept as the prompt of the next read before
  // the console text goes out (at a terminal only: elsewhere a bad answer
  // is an input error and nothing is asked again).
  void keep_prompt() {
    if (write_from == std::string::npos) return;
    if (write_from <= con.size() && is_terminal()) {
      prompt.assign(con, write_from, std::string::npos);
      prompt_open = open_line;
      prompt_raw = after_raw;
    }
    write_from = std::string::npos;
  }

  // Every console write is checked: a reader that went away, a full disk
  // or a file-size limit ends the run (once; what follows is dropped).
  void flush_console() {
    keep_prompt();
    if (captured != nullptr) {
      captured->append(con);
      con.clear();
      return;
    }
    if (out == nullptr || console_failed) {
      con.clear();
      return;
    }
    errno = 0;
    bool ok = con.empty() || std::fwrite(con.data(), 1, con.size(), out) == con.size();
    con.clear();
    if (ok) ok = std::fflush(out) == 0;
    if (!ok) {
      console_failed = true;
      const int err = errno != 0 ? errno : EIO;
      throw ConsoleError(std::string("cannot write the console output: ") + std::strerror(err));
    }
  }

  void flush_files() {
    for (Unit u : kFileUnits) {
      std::FILE* f = files[static_cast<std::size_t>(file_index(u))];
      errno = 0;
      if (f != nullptr && std::fflush(f) != 0) file_error(u, "write", errno != 0 ? errno : EIO);
    }
  }

  // A record kept unrendered (defer_console), with copies of its texts.
  void keep(const Layout* layout, std::span<const Value> values) {
    kept.push_back(Kept{layout, kept_values.size(), values.size()});
    for (Value v : values) {
      if (v.kind == Value::Kind::Text) {
        kept_texts.emplace_back(v.t);
        v.t = kept_texts.back();
      }
      kept_values.push_back(v);
    }
  }
  // Renders the records kept, in order, as they would have been rendered
  // when written.
  void settle();

  void complete_line() {
    settle();
    if (open_line) con += kCrLf;
    open_line = false;
    after_raw = false;
  }

  // Every console read: the open line is completed (a raw prompt stays on
  // its line, the answer is typed after it), everything is flushed, the
  // files first, so a failing console never costs a file its content.
  void before_read() {
    settle();
    keep_prompt();
    if (open_line && !after_raw) con += kCrLf;
    open_line = false;
    after_raw = false;
    flush_files();
    flush_console();
  }

  bool console_is_terminal() const {
    if (in == nullptr) return false;
    const int fd = ::fileno(in);
    return fd >= 0 && ::isatty(fd) == 1;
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
  if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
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

void Io::Impl::settle() {
  if (kept.empty()) return;
  ConsoleSink sink(*this);
  for (const Kept& k : kept) {
    write_from = con.size();
    const std::span<const Value> values(kept_values.data() + k.first, k.count);
    if (k.layout != nullptr)
      k.layout->render(values, sink);
    else
      render_free(values, sink);
  }
  kept.clear();
  kept_values.clear();
  kept_texts.clear();
}

void Io::write(Unit u, const Layout& layout, std::span<const Value> values) {
  if (u == Unit::Console && impl_->deferring) {
    impl_->keep(&layout, values);
  } else if (u == Unit::Console) {
    impl_->write_from = impl_->con.size();
    ConsoleSink sink(*impl_);
    layout.render(values, sink);
  } else {
    std::FILE* f = impl_->file(u);
    if (f == nullptr) return;  // no files: the record goes nowhere, unrendered
    FileSink sink(*impl_, u, f);
    layout.render(values, sink);
  }
}

void Io::write_free(Unit u, std::span<const Value> values) {
  if (u == Unit::Console && impl_->deferring) {
    impl_->keep(nullptr, values);
  } else if (u == Unit::Console) {
    impl_->write_from = impl_->con.size();
    ConsoleSink sink(*impl_);
    render_free(values, sink);
  } else {
    std::FILE* f = impl_->file(u);
    if (f == nullptr) return;  // no files: the record goes nowhere, unrendered
    FileSink sink(*impl_, u, f);
    render_free(values, sink);
  }
}

void Io::raw(std::string_view text) {
  if (text.empty()) return;
  impl_->settle();
  impl_->write_from = impl_->con.size();
  impl_->con.append(text);
  impl_->first = false;
  impl_->open_line = text.back() != '\n';
  impl_->after_raw = impl_->open_line;
}

void Io::read(std::span<const Slot> slots) {
  Impl& m = *impl_;
  m.before_read();
  if (!m.is_terminal()) {
    if (!m.reader.read(slots)) throw InputError(kEndOfInput);
    return;
  }
  // At a terminal the answer goes into copies first, so that an answer
  // abandoned half-way (a good number, then a bad one) changes nothing.
  std::vector<std::int32_t> ints(slots.size());
  std::vector<double> reals(slots.size());
  std::vector<Slot> copies(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].i != nullptr) copies[k] = Slot::of(ints[k]);
    if (slots[k].r != nullptr) copies[k] = Slot::of(reals[k]);
  }
  for (;;) {
    try {
      if (!m.reader.read(copies)) throw InputError(kEndOfInput);
      break;
    } catch (const BadNumber& e) {
      std::string_view why = e.what();
      const std::string_view place = "console: ";
      if (why.substr(0, place.size()) == place) why.remove_prefix(place.size());
      ask_again(std::string(why) + "; please type the answer again");
    }
  }
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (slots[k].i != nullptr) *slots[k].i = ints[k];
    if (slots[k].r != nullptr) *slots[k].r = reals[k];
  }
}

bool Io::console_is_terminal() const { return impl_->is_terminal(); }

void Io::ask_again(std::string_view why) {
  Impl& m = *impl_;
  m.settle();
  // Written past write_from, so that the prompt kept stays the prompt.
  static const Layout SAID("(3X,A)");
  ConsoleSink sink(m);
  const Value v(why);
  SAID.render(std::span<const Value>(&v, 1), sink);
  // A prompt of records begins its own line; a raw one (UNIT 7?) needs
  // the line said to be ended first.
  if (m.prompt.rfind(kCrLf, 0) != 0) m.con += kCrLf;
  m.con += m.prompt;
  m.open_line = m.prompt_open;
  m.after_raw = m.prompt_raw;
  m.before_read();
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
  m.flush_files();
  m.flush_console();
  std::string line;
  if (!m.source.next_line(line)) throw InputError("console: end of input at a pause");
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.empty()) return;
  // A pause can be raised by the data or the model, not only by an
  // answer, so from a file or a pipe this line was meant for a later
  // prompt: it is never run.
  if (!m.console_is_terminal())
    throw InputError("console: '" + shown_line(line) +
                     "' at a pause is not a blank line; a command typed at a pause runs only "
                     "when the console is a terminal");
  // The user typed a command: run it, with everything written so far out.
  flush();
  const int status = m.runner(line.c_str());
  (void)status;
}

void Io::set_echo(bool on) { impl_->echo = on; }

void Io::capture_console(std::string* text) {
  if (text == nullptr) {
    impl_->settle();
    impl_->deferring = false;
  }
  impl_->captured = text;
}

void Io::defer_console() {
  if (impl_->captured != nullptr) impl_->deferring = true;
}

void Io::render_console() {
  impl_->settle();
  impl_->flush_console();
}

void Io::no_files() { impl_->files_off = true; }

void Io::set_file_path(Unit u, std::string path) {
  if (u == Unit::Console) return;
  impl_->close(u);
  impl_->paths[static_cast<std::size_t>(file_index(u))] = std::move(path);
}

void Io::set_command_runner(int (*run)(const char* command)) {
  impl_->runner = run != nullptr ? run : &run_with_system;
}

void Io::stop(StopCause cause, const char* reason, const char* words) {
  Impl& m = *impl_;
  m.complete_line();
  m.con += kStopText;
  m.con += kCrLf;
  m.first = false;
  // The files first: a console that cannot be written still leaves them
  // complete.
  close_all();
  m.flush_console();
  throw StopProgram{cause, reason != nullptr ? reason : "", words};
}

void Io::lock_output_folder() {
  Impl& m = *impl_;
  if (m.lock_fd >= 0) return;
  const std::string p = m.dir.empty() ? std::string(LOCK_FILE) : m.dir + "/" + LOCK_FILE;
  std::string folder = m.dir.empty() ? std::string(".") : m.dir;
  if (char* real = ::realpath(folder.c_str(), nullptr)) {
    folder = real;
    std::free(real);
  }
  folder = "the output folder '" + folder + "'";
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | flags, 0666);
  // A lock file left by an earlier run in a folder this user cannot write
  // still serves (a read-only descriptor can hold the lock).
  int err = errno;
  if (fd < 0 && (err == EACCES || err == EROFS)) {
    fd = ::open(p.c_str(), O_RDONLY | flags);
    // No lock file there: the folder's own refusal is the reason.
    if (fd < 0 && errno != ENOENT) err = errno;
  }
  if (fd < 0) {
    struct stat st {};
    const bool there = ::lstat(p.c_str(), &st) == 0;
    if (err == ELOOP && there && S_ISLNK(st.st_mode))
      throw FileError(folder + ": its lock file " + p + " is a symbolic link");
    // A lock file that is there but closed to this user (another user's,
    // mode 0600): say whose it is.
    if (there)
      throw FileError(folder + ": cannot open the lock file " + p + " (owned by " +
                      owner_name(st.st_uid) + "): " + std::strerror(err));
    throw FileError(folder + ": cannot create the lock file " + p + ": " + std::strerror(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw FileError(folder + ": its lock file " + p + " is not a regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      throw FileError(folder + " is in use by another process (it holds the lock file " + p +
                      ", as a run of drelk does); only one run at a time writes into a folder");
    throw FileError(folder + ": cannot lock " + p + ": " + std::strerror(err));
  }
  m.lock_fd = fd;
}

void Io::protect_input(std::FILE* opened, const std::string& what) {
  struct stat st {};
  const int fd = opened != nullptr ? ::fileno(opened) : -1;
  if (fd >= 0 && ::fstat(fd, &st) == 0) impl_->add_input(st, what);
}

void Io::protect_input(const std::string& path, const std::string& what) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) impl_->add_input(st, what);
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
  impl_->flush_files();
  impl_->flush_console();
}

void Io::finish_console() {
  impl_->complete_line();
  flush();
}

}  // namespace drelk
