// The console and the output files in a hostile environment: pauses that
// run a command only at a terminal, failed console and file writes, the
// stop's cause, output files that are links, FIFOs or an input file of the
// run, the lock of the output folder, control characters on the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "records/io.h"
#include "support/files.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) { return test::read_file(p.string()); }
std::string stream_text(std::FILE* f) { return test::stream_bytes(f); }

const Layout& text_layout() {
  static const Layout TEXT("(A)");
  return TEXT;
}

std::string* g_commands = nullptr;
int record_command(const char* command) {
  if (g_commands != nullptr) *g_commands += std::string(command) + "|";
  return 0;
}

class IoSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drelk_io_safety_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    in_ = std::tmpfile();
    out_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(in_);
    std::fclose(out_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void type(std::string_view typed) {
    std::fwrite(typed.data(), 1, typed.size(), in_);
    std::rewind(in_);
  }
  std::unique_ptr<Io> io(std::FILE* out = nullptr) {
    return std::make_unique<Io>(in_, out != nullptr ? out : out_, dir_.string());
  }
  std::string file(const char* name) const { return text_of(dir_ / name); }

  fs::path dir_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

// ------------------------------------------------------------------ pauses

// From a file or a pipe a pause takes a blank line only: anything else is
// an answer meant for a later prompt and is never run.
TEST_F(IoSafety, NonBlankLineAtAPauseFromAFileIsAnInputErrorAndRunsNothing) {
  std::string seen;
  g_commands = &seen;
  type("7  menu 5: append the second report -> DRKOUTF\n");
  auto m = io();
  m->set_command_runner(&record_command);
  m->write(Unit::DRKOUTF, text_layout(), {" REPORT"});
  try {
    m->pause("WEIGHT CHOICE IS NOT VALID!!");
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(),
                 "console: '7  menu 5: append the second report -> DRKOUTF' at a pause is not a "
                 "blank line; a command typed at a pause runs only when the console is a "
                 "terminal");
  }
  EXPECT_EQ(seen, "");
  // The message and the files went out before the line was read.
  EXPECT_EQ(stream_text(out_), "WEIGHT CHOICE IS NOT VALID!!\r\n");
  EXPECT_EQ(file("DRKOUTF"), " REPORT\r\n");
  g_commands = nullptr;
}

TEST_F(IoSafety, LongOrBinaryLineAtAPauseIsShownCutWithItsControlCharacters) {
  type("\x1b[2J" + std::string(100, 'x') + "\n");
  auto m = io();
  try {
    m->pause();
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), ("console: '?[2J" + std::string(56, 'x') +
                            "...' at a pause is not a blank line; a command typed at a pause "
                            "runs only when the console is a terminal")
                               .c_str());
  }
}

// A pseudo-terminal as the console input: the typed command runs.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    const int fd = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (fd < 0) return;
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing comes back to the master
    tcsetattr(fd, TCSANOW, &t);
    slave_ = fdopen(fd, "r");
  }
  ~Pty() {
    if (slave_ != nullptr) std::fclose(slave_);
    if (master_ >= 0) ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  std::FILE* slave() const { return slave_; }
  void type(const std::string& text) const {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

 private:
  int master_ = -1;
  std::FILE* slave_ = nullptr;
};

TEST_F(IoSafety, AtATerminalThePauseRunsTheTypedCommandAfterFlushingTheFiles) {
  Pty pty;
  if (pty.slave() == nullptr) GTEST_SKIP() << "no pseudo-terminal";
  const fs::path copy = dir_ / "copy.txt";
  pty.type("cp '" + (dir_ / "DRKOUTF").string() + "' '" + copy.string() + "' && echo hi >> '" +
           copy.string() + "'  \t\n\n");
  Io m(pty.slave(), out_, dir_.string());
  m.write(Unit::DRKOUTF, text_layout(), {" REPORT"});
  m.pause();
  EXPECT_EQ(text_of(copy), " REPORT\r\nhi\n");
  m.pause();  // a blank line continues
}

// ------------------------------------------------------------ failed writes

TEST_F(IoSafety, ConsoleThatCannotBeWrittenIsAConsoleErrorAfterTheFiles) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  type("1\n");
  {
    auto m = io(full);
    m->write(Unit::DRKOUTF, text_layout(), {" REPORT"});
    m->write(Unit::Console, text_layout(), {" PROMPT"});
    try {
      m->read_int();
      FAIL() << "no error";
    } catch (const ConsoleError& e) {
      EXPECT_STREQ(e.what(), "cannot write the console output: No space left on device");
    }
    // The results file was flushed before the console was tried.
    EXPECT_EQ(file("DRKOUTF"), " REPORT\r\n");
    // Once failed, the console is not tried again.
    m->write(Unit::Console, text_layout(), {" MORE"});
    EXPECT_NO_THROW(m->flush());
  }
  std::fclose(full);
}

TEST_F(IoSafety, StopWithAFailingConsoleStillClosesTheFilesWithTheirContent) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  {
    auto m = io(full);
    m->write(Unit::DRKOUTT, text_layout(), {" TABLE"});
    EXPECT_THROW(m->stop(StopCause::Chosen), ConsoleError);
    EXPECT_FALSE(m->is_open(Unit::DRKOUTT));
    EXPECT_EQ(file("DRKOUTT"), " TABLE\r\n");
  }
  std::fclose(full);
}

// A file-size limit: the write fails (SIGXFSZ ignored, as the program
// does) with a message naming the file; the other files keep their
// content. Run in a child process, so the limit does not touch the tests.
// The child's part: the log, then plot rows past the limit.
[[noreturn]] void write_past_a_size_limit(std::FILE* in, std::FILE* out, const std::string& dir) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1000, 1000};
  setrlimit(RLIMIT_FSIZE, &limit);
  Io m(in, out, dir);
  m.write(Unit::DRKOUTC, text_layout(), {" LOG"});
  m.flush();
  const std::string row(99, 'R');
  try {
    for (int k = 0; k < 100; ++k) m.write(Unit::DRKOUTR, text_layout(), {row});
    m.flush();
  } catch (const FileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    try {
      m.close_all();
    } catch (const FileError&) {
    }
    std::exit(0);
  }
  std::exit(1);
}

TEST_F(IoSafety, FileSizeLimitGivesAFileErrorNamingTheFile) {
  // Forked at the statement ("fast" style), so the child writes into this
  // test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(write_past_a_size_limit(in_, out_, dir_.string()), ::testing::ExitedWithCode(0),
              "DRKOUTR: cannot write .*/DRKOUTR: File too large");
  EXPECT_EQ(file("DRKOUTC"), " LOG\r\n");
  EXPECT_EQ(file("DRKOUTR").size(), 1000u);
}

// -------------------------------------------------------------- the stop

TEST_F(IoSafety, StopCarriesItsCause) {
  for (StopCause cause : {StopCause::Chosen, StopCause::Fault}) {
    auto m = io();
    try {
      m->stop(cause);
      FAIL() << "no stop";
    } catch (const StopProgram& s) {
      EXPECT_EQ(s.cause, cause);
    }
  }
  auto m = io();
  try {
    m->stop();
  } catch (const StopProgram& s) {
    EXPECT_EQ(s.cause, StopCause::Fault);  // only a stop answer is a chosen stop
  }
}

// ---------------------------------------------------- refused output files

TEST_F(IoSafety, SymbolicLinkInPlaceOfAnOutputFileIsRefusedAndItsTargetKept) {
  const fs::path target = dir_ / "precious.txt";
  std::ofstream(target) << "keep me\n";
  fs::create_symlink(target, dir_ / "DRKOUTC");
  auto m = io();
  try {
    m->open(Unit::DRKOUTC);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "DRKOUTC: " + (dir_ / "DRKOUTC").string() +
                                         " is a symbolic link; an output file is never written "
                                         "through a link");
  }
  EXPECT_FALSE(m->is_open(Unit::DRKOUTC));
  EXPECT_EQ(file("precious.txt"), "keep me\n");
  // A dangling link is refused too, and creates nothing.
  fs::create_symlink(dir_ / "nowhere", dir_ / "DRKOUTR");
  EXPECT_THROW(m->open(Unit::DRKOUTR), FileError);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// A FIFO would hold the program at the open (no reader) or take the
// results away (a reader): both end at once with a FileError.
TEST_F(IoSafety, FifoInPlaceOfAnOutputFileIsRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "DRKOUTT";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto m = io();
  // No reader: the same words, not "No such device or address".
  try {
    m->open(Unit::DRKOUTT);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
  }
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  try {
    m->open(Unit::DRKOUTT);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
  }
  ::close(reader);
}

TEST_F(IoSafety, AnOutputFileThatIsAnInputFileIsRefusedHoweverNamed) {
  const fs::path data = dir_ / "DRKOUTF";
  std::ofstream(data) << "T\n1 2\n";
  std::FILE* f = std::fopen(data.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  {
    auto m = io();
    try {
      m->protect_input(f, "the data file 'DRKOUTF'");
      FAIL() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()),
                "DRKOUTF: " + data.string() +
                    " is the data file 'DRKOUTF'; an output file never overwrites an input of "
                    "the run");
    }
  }
  std::fclose(f);
  // Under another name: a link named DRKOUTR to the data file.
  const fs::path other = dir_ / "line.dat";
  std::ofstream(other) << "T\n1 2\n";
  fs::create_symlink(other, dir_ / "DRKOUTR");
  auto m = io();
  EXPECT_THROW(m->protect_input(other.string(), "the data file 'line.dat'"), FileError);
  EXPECT_EQ(text_of(other), "T\n1 2\n");
}

TEST_F(IoSafety, HardLinkToTheModelsFileMadeLaterIsRefusedAtTheOpen) {
  const fs::path models = dir_ / "fit.models";
  std::ofstream(models) << "7 A1*X\n";
  auto m = io();
  m->protect_input(models.string(), "the models file 'fit.models'");
  m->open(Unit::DRKOUTC);  // a file of its own
  ASSERT_EQ(::link(models.c_str(), (dir_ / "DRKOUTT").c_str()), 0);
  try {
    m->open(Unit::DRKOUTT);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("is the models file 'fit.models'"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(text_of(models), "7 A1*X\n");
}

// ------------------------------------------------------ the folder's lock

TEST_F(IoSafety, OneRunPerOutputFolder) {
  auto first = io();
  first->lock_output_folder();
  EXPECT_TRUE(fs::exists(dir_ / Io::LOCK_FILE));
  {
    Io second(in_, out_, dir_.string());
    try {
      second.lock_output_folder();
      FAIL() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(std::string(e.what()),
                "the output folder '" + fs::canonical(dir_).string() +
                    "' is in use by another process (it holds the lock file " +
                    (dir_ / Io::LOCK_FILE).string() +
                    ", as a run of drelk does); only one run at a time writes into a folder");
    }
  }
  first.reset();  // the end of the first run frees the folder
  Io third(in_, out_, dir_.string());
  EXPECT_NO_THROW(third.lock_output_folder());
}

TEST_F(IoSafety, LockFileThatIsALinkIsRefused) {
  fs::create_symlink(dir_ / "elsewhere", dir_ / Io::LOCK_FILE);
  auto m = io();
  EXPECT_THROW(m->lock_output_folder(), FileError);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

// ------------------------------------------------- control characters

TEST(Printable, ControlCharactersBecomeQuestionMarks) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain title\t(tab kept)", "plain title\t(tab kept)"},
      {"\x1b[31mred\x1b[0m", "?[31mred?[0m"},  // escape sequences made inert
      {std::string("a\0b\rc\nd\x7f", 8), "a?b?c?d?"},
      {"\x9b" "2J", "?2J"},                  // a lone C1 byte
      {"\xc2\x9b" "2J", "??2J"},             // C1 in UTF-8
      {"\xc2\xb5m \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xb5m \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", "caf\xe9"},                // Latin-1 kept
      {"\xe2\x82", "\xe2?"},                 // a cut sequence
      {"\xed\xa0\x80", "\xed\xa0?"},        // a surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST_F(IoSafety, ConsoleShowsControlCharactersAsQuestionMarksFilesKeepTheBytes) {
  static const Layout TITLE("(/2X,A78)");
  const std::string title = "\x1b]0;owned\x07 T\x1b[2J" + std::string(62, ' ');
  auto m = io();
  m->write(Unit::Console, TITLE, {title});
  m->write(Unit::DRKOUTC, TITLE, {title});
  m->close_all();
  m->finish_console();
  EXPECT_EQ(stream_text(out_), "\r\n ?]0;owned? T?[2J" + std::string(62, ' ') + "\r\n");
  EXPECT_EQ(file("DRKOUTC"), "\r\n  " + title + "\r\n");
}

// A typed answer shown by --echo: on the console with its control
// characters as '?'; the program gets the line as typed.
TEST_F(IoSafety, EchoedAnswersShowTheirControlCharactersAsQuestionMarks) {
  type("\x1b]0;x\x07" "data.dat\n");
  auto m = io();
  m->set_echo(true);
  EXPECT_EQ(m->read_line(), "\x1b]0;x\x07" "data.dat");
  EXPECT_EQ(stream_text(out_), "?]0;x?data.dat\r\n");
}

}  // namespace
}  // namespace drelk
