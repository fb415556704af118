// Record layouts, free-form input and output, the console and the four
// output files, pause and stop. Every printed line of the program goes
// through Io::write (a layout filled with values) or Io::write_free.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drelk {

// One value of a record's value list. Texts are views: the caller keeps
// the characters alive for the duration of the write.
struct Value {
  enum class Kind : unsigned char { Int, Real, Text };
  Kind kind = Kind::Int;
  std::int32_t i = 0;
  double r = 0.0;
  std::string_view t;

  Value() = default;
  Value(std::int32_t v) : kind(Kind::Int), i(v) {}                // NOLINT
  Value(double v) : kind(Kind::Real), r(v) {}                     // NOLINT
  Value(std::string_view v) : kind(Kind::Text), t(v) {}           // NOLINT
  Value(const char* v) : kind(Kind::Text), t(v) {}                // NOLINT
  Value(const std::string& v) : kind(Kind::Text), t(v) {}         // NOLINT
};

// A value list built without touching the heap.
template <int Cap = 200>
class ValueList {
 public:
  ValueList& operator<<(Value v) {
    if (n_ >= Cap) throw std::length_error("value list full");
    v_[static_cast<std::size_t>(n_++)] = v;
    return *this;
  }
  // Appends elements first..first+count-1 of a contiguous array.
  ValueList& reals(const double* first, int count) {
    for (int k = 0; k < count; ++k) *this << first[k];
    return *this;
  }
  ValueList& ints(const std::int32_t* first, int count) {
    for (int k = 0; k < count; ++k) *this << first[k];
    return *this;
  }
  std::span<const Value> span() const { return {v_.data(), static_cast<std::size_t>(n_)}; }
  operator std::span<const Value>() const { return span(); }  // NOLINT
  int size() const { return n_; }

 private:
  std::array<Value, static_cast<std::size_t>(Cap)> v_{};
  int n_ = 0;
};

// Receives the records a rendering produces, one call per record, without
// line terminators (the sink adds the line structure).
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void record(std::string_view rec) = 0;
};

// A record layout such as "(/5X,'PARAMETER VALUES'/(2X,1P,4D17.9))",
// parsed once at construction (throws std::invalid_argument on a layout
// the parser does not understand) and rendered many times.
class Layout {
 public:
  explicit Layout(std::string_view text);
  ~Layout();
  Layout(Layout&&) noexcept;
  Layout& operator=(Layout&&) noexcept;
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  // Fills the layout with the values and hands every record to the sink:
  // reversion, the 1P scale factor kept across reversion, the early stop
  // at the first value descriptor without a value.
  void render(std::span<const Value> values, RecordSink& sink) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Free-form (list-directed) output: one leading blank, texts unchanged,
// integers in 11 columns, reals in 24 columns with 15 significant digits;
// a new record begins when a value would pass column 79.
void render_free(std::span<const Value> values, RecordSink& sink);

// The output destinations. The four files live in the output folder.
enum class Unit { Console, DRKOUTC, DRKOUTF, DRKOUTT, DRKOUTR };
const char* unit_name(Unit u);

// Bad input: a token that is not a number, the end of console input, a
// missing data file. The message names the token and the place.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A token that is not a number where a read statement wants one (or not
// an integer, or out of range). At a terminal the console asks again.
class BadNumber : public InputError {
 public:
  using InputError::InputError;
};

// An output file that cannot be created or written, or that is refused
// (a symbolic link, not a regular file, an input file of the run, an
// output folder in use by another run). Names the file.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The console output cannot be written (a closed pipe, a full disk, a
// file-size limit).
class ConsoleError : public FileError {
 public:
  using FileError::FileError;
};

// Who ended the run at a stop: the user's own stop answer, or a fault of
// the model or the data raised by the fit ("PARAMETER OUT OF RANGE",
// "ERROR IN DERXE", "BAD Y DATA FOR LN TRANSFORMATION").
enum class StopCause : unsigned char { Chosen, Fault };

// The stop: "Stop - Program terminated." has been written and the files
// are closed; the program ends with status 0 for a chosen stop, 4 for a
// fault.
struct StopProgram {
  StopCause cause = StopCause::Chosen;
  // What ended the run at a fault, in the words of its console message
  // ("ERROR IN DERXE"); empty for a chosen stop.
  const char* reason = "";
  // The same end as the last console record before the stop line says it
  // (runs of blanks collapsed), where that differs from reason; nullptr:
  // reason.
  const char* words = nullptr;
};

// Text from outside the program (the title of the data file, typed
// answers, file names) as it may be shown on a terminal: C0 control
// characters other than tab, DEL, and C1 control characters (U+0080 to
// U+009F in UTF-8, or a lone byte 0x80 to 0x9F) become '?', one '?' per
// byte, so columns stay where they are and no escape sequence reaches the
// terminal. Valid UTF-8 characters and other bytes are kept.
std::string printable(std::string_view text);

// The length of the valid UTF-8 sequence of two to four bytes that starts
// at text[k], or 0 when none starts there (an ASCII byte, a byte outside
// UTF-8, a cut or overlong sequence, a UTF-16 surrogate).
std::size_t utf8_length_at(std::string_view text, std::size_t k);

// The line ends of a text read byte by byte (a data file, a models file):
// LF, CR LF and CR alone each end a line, so that a file from any system
// reads as the lines it shows. classify() is given every byte in order;
// the LF of a CR LF pair is passed over without looking ahead, so a pipe
// is never read beyond the line it ends.
class LineEnds {
 public:
  enum class Byte : unsigned char { Text, End, Skip };
  Byte classify(int c) {
    const bool after_cr = after_cr_;
    after_cr_ = c == '\r';
    if (c == '\n') return after_cr ? Byte::Skip : Byte::End;
    return c == '\r' ? Byte::End : Byte::Text;
  }
  // Back to the start of a text (the file is read again from its top).
  void reset() { after_cr_ = false; }

 private:
  bool after_cr_ = false;  // the byte before was a CR
};

// The longest line a line source accepts (console or data file); a longer
// one is an input error, so that an endless line (a device, a binary file)
// cannot hold the program.
constexpr std::size_t MAX_INPUT_LINE = 1u << 20;

// Where free-form input comes from, line by line.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // Next line without its terminator; false at the end of the input.
  virtual bool next_line(std::string& line) = 0;
  // Names the source and the line last read, for error messages, e.g.
  // "data.dat, line 12" or "console".
  virtual std::string where() const = 0;
};

// One variable of a free-form read statement.
struct Slot {
  std::int32_t* i = nullptr;  // integer target, or
  double* r = nullptr;        // real target
  static Slot of(std::int32_t& v) { return Slot{&v, nullptr}; }
  static Slot of(double& v) { return Slot{nullptr, &v}; }
};

// Free-form input: numbers separated by blanks, tabs or commas, over as
// many lines as needed; the rest of the last line read is discarded.
// Integers must fit 32 bits, reals must be finite (1.D-6 style exponents
// are accepted). A token that is not a number throws InputError naming
// the token and the source's where().
class FreeReader {
 public:
  explicit FreeReader(LineSource& src) : src_(src) {}
  // Fills the slots in order; returns false when the input ends before
  // all of them are filled (the filled ones keep their new values).
  bool read(std::span<const Slot> slots);

 private:
  LineSource& src_;
  // Buffer of the line being split, reused from read to read so that a
  // read allocates nothing once it has grown; holds nothing between reads.
  std::string line_;
};

// The numbers at the start of a line, as FreeReader reads them: how many
// fields come before the first that is not a number (0 for a blank line),
// and whether every field of the line is a number (false for a blank
// line). The data reader compares these with what its layout reads.
struct LineNumbers {
  int leading = 0;
  bool only_numbers = false;
};
LineNumbers count_numbers(std::string_view line);

// The console and the four output files.
class Io {
 public:
  // in/out: the console streams (stdin/stdout in the program, temporary
  // streams in tests). dir: the folder of the output files.
  Io(std::FILE* in, std::FILE* out, std::string dir = ".");
  ~Io();
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Writes the records of a layout to a unit. A file unit opens at its
  // first use (created empty).
  void write(Unit u, const Layout& layout, std::span<const Value> values = {});
  void write(Unit u, const Layout& layout, std::initializer_list<Value> values) {
    write(u, layout, std::span<const Value>(values.begin(), values.size()));
  }
  void write_free(Unit u, std::span<const Value> values);
  void write_free(Unit u, std::initializer_list<Value> values) {
    write_free(u, std::span<const Value>(values.begin(), values.size()));
  }
  // Console text without carriage control, e.g. a prompt that leaves the
  // cursor on its line ("UNIT 7? ").
  void raw(std::string_view text);

  // Free-form console reads. The end of console input throws InputError.
  // A console line whose first non-blank character is '#' is a comment:
  // every read passes over it. A token that is not a number throws
  // BadNumber, except at a terminal: there one line says what was wrong,
  // the prompt (the last console write before the read) is shown again
  // and the read starts over, its targets untouched until it succeeds.
  std::int32_t read_int();
  double read_real();
  void read(std::span<const Slot> slots);
  void read(std::initializer_list<Slot> slots) {
    read(std::span<const Slot>(slots.begin(), slots.size()));
  }
  void read_ints(std::int32_t* first, int count);
  void read_reals(double* first, int count);
  // One raw console line (the file-name prompt); throws InputError at the
  // end of console input.
  std::string read_line();
  // Whether the console input is a terminal (a person types the answers).
  bool console_is_terminal() const;
  // At a terminal: one console line saying what was wrong with an answer
  // (e.g. a file that cannot be opened), then the prompt shown again.
  void ask_again(std::string_view why);

  // Pause: the message (or "Pause - Please enter a blank line (to
  // continue) or a DOS command."), a line break, one console line. A
  // non-blank line is run by the command interpreter when the console
  // input is a terminal; otherwise (a file, a pipe) it is an answer meant
  // for a later prompt and throws InputError, so that no line of an
  // answers file or a data file is ever run as a command.
  void pause(std::string_view message = {});
  // Replaces what runs a command typed at a pause (the command interpreter
  // by default); a harness that must never run commands sets a no-op.
  // nullptr restores the command interpreter.
  void set_command_runner(int (*run)(const char* command));
  // --echo: every console line read (comment lines too) is written to the
  // console right after its prompt, so that a transcript of a scripted run
  // reads like a session at a terminal. Off by default.
  void set_echo(bool on);
  // A console in memory: from now on the console text is appended to
  // *text (at every flush, read, pause and stop) instead of being written
  // to the out stream; nullptr writes to the stream again. The caller
  // keeps *text alive while the Io may write to it, its destructor (which
  // flushes) included.
  void capture_console(std::string* text);
  // A console in memory that renders only what is asked for (a caller
  // that keeps the text of a fit only when it fails): from now on each
  // console record is kept with its values, texts copied, instead of
  // being rendered, and render_console() renders every record kept, in
  // the order written, into the captured text and flushes it. Whatever
  // else writes to the console (raw, a read, a pause, the stop,
  // finish_console) first renders the records kept, so the text is
  // always the one an Io that renders at once would give. Records still
  // kept when the Io goes are dropped. Only with capture_console; the
  // layouts written must outlive the Io (the program's layouts are
  // static).
  void defer_console();
  void render_console();
  // No output file: records to a file unit are dropped and no file is
  // created, except for a unit whose file set_file_path names.
  void no_files();
  // The file of a unit by its own path instead of its name in the output
  // folder (an open file of the unit is closed first). Empty: the unit's
  // name in the folder again.
  void set_file_path(Unit u, std::string path);
  // Stop: completes the open console line, writes "Stop - Program
  // terminated.", closes every file and throws StopProgram with the
  // cause and, at a fault, its reason (a static text naming the console
  // message). Only the menus' stop answers pass Chosen.
  [[noreturn]] void stop(StopCause cause = StopCause::Fault, const char* reason = "",
                         const char* words = nullptr);

  // Start-up safety of the output folder, see io.cpp. The lock file that
  // keeps a second run out of the folder while this one runs:
  static constexpr const char* LOCK_FILE = ".drelk.lock";
  // Takes the exclusive lock of the output folder (held until the Io is
  // destroyed); throws FileError when another run holds it or the lock
  // file cannot be used.
  void lock_output_folder();
  // Marks an input file of the run (the data file, the models file): an
  // output file that is the same file, however named, is refused now and
  // whenever an output file is opened. `what` describes it for the
  // message, e.g. "the data file 'x.dat'".
  void protect_input(std::FILE* opened, const std::string& what);
  void protect_input(const std::string& path, const std::string& what);

  void open(Unit u);          // creates the file empty if not open yet
  bool is_open(Unit u) const;
  void close(Unit u);         // closing a file never opened does nothing
  void close_all();           // DRKOUTF, DRKOUTR, DRKOUTC, DRKOUTT
  void flush();               // console and every open file
  // Completes an open console line (end of the program).
  void finish_console();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk
