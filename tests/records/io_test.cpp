// The console and the output files: carriage control, buffering and the
// flush points, console reads, lazy files with CR LF, pause, stop, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "records/io.h"
#include "support/files.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/drelk_records_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    in_ = std::tmpfile();
    out_ = std::tmpfile();
    ASSERT_NE(in_, nullptr);
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    io_.reset();
    std::fclose(in_);
    std::fclose(out_);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  // The console input the test types, then the Io on the temporary folder.
  Io& start(std::string_view typed = {}, std::string dir = {}) {
    if (!typed.empty()) std::fwrite(typed.data(), 1, typed.size(), in_);
    std::rewind(in_);
    io_ = std::make_unique<Io>(in_, out_, dir.empty() ? dir_.string() : dir);
    return *io_;
  }
  std::string console() { return test::stream_bytes(out_); }
  std::string file(const char* name) { return test::read_file((dir_ / name).string()); }

  fs::path dir_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::unique_ptr<Io> io_;
};

TEST_F(IoTest, ConsoleDropsTheFirstCharacterOfTheLambdaRecordFileKeepsIt) {
  static const Layout LAMBDA("(5X,'LAMBDA =',1P,E13.4)");
  Io& io = start();
  io.write(Unit::Console, LAMBDA, {0.5});
  io.write(Unit::DRKOUTC, LAMBDA, {0.5});
  io.finish_console();
  EXPECT_EQ(console(), "    LAMBDA =   5.0000E-01\r\n");
  EXPECT_EQ(file("DRKOUTC"), "     LAMBDA =   5.0000E-01\r\n");
}

TEST_F(IoTest, CarriageControlCharacters) {
  static const Layout TEXT("(A)");
  Io& io = start();
  for (const char* rec : {" A", "0B", "1C", "+D", "", "xE", " F"}) io.write(Unit::Console, TEXT, {rec});
  io.finish_console();
  // The first record starts without a line break; the empty record is a
  // line break; any other character counts as a blank.
  EXPECT_EQ(console(), "A\r\n\r\nB\r\n\fC\rD\r\n\r\nE\r\nF\r\n");
}

TEST_F(IoTest, FilesGetEveryRecordWholeWithCrLf) {
  static const Layout MENU1("(2X,'MENU 1: DEFAULT CHOICE =',I3)");
  static const Layout TEXT("(A)");
  static const Layout TITLE("(/2X,A78/)");
  Io& io = start();
  io.write(Unit::DRKOUTF, MENU1, {4});
  io.write(Unit::DRKOUTF, TEXT, {"0ZERO"});
  io.write(Unit::DRKOUTF, TITLE, {"T"});
  io.close(Unit::DRKOUTF);
  EXPECT_EQ(file("DRKOUTF"), "  MENU 1: DEFAULT CHOICE =  4\r\n0ZERO\r\n\r\n  " + std::string(77, ' ') +
                                 "T\r\n\r\n");
}

TEST_F(IoTest, ConsoleOutputWaitsForAFlushPoint) {
  static const Layout TEXT("(A)");
  Io& io = start();
  io.write(Unit::Console, TEXT, {" ONE"});
  io.write(Unit::Console, TEXT, {" TWO"});
  EXPECT_EQ(console(), "");
  io.flush();
  EXPECT_EQ(console(), "ONE\r\nTWO");
}

TEST_F(IoTest, AReadCompletesTheOpenLineAndFlushesTheFiles) {
  static const Layout PROMPT("(3X,'ENTER NEW VALUE OF NOUT')");
  static const Layout LOG("(5X,'NEW # OF FIXED PARAMETERS =',I3)");
  Io& io = start("3\n");
  io.write(Unit::DRKOUTC, LOG, {2});
  io.write(Unit::Console, PROMPT);
  EXPECT_EQ(io.read_int(), 3);
  EXPECT_EQ(console(), "  ENTER NEW VALUE OF NOUT\r\n");
  EXPECT_EQ(file("DRKOUTC"), "     NEW # OF FIXED PARAMETERS =  2\r\n");
  io.write(Unit::Console, PROMPT);
  io.finish_console();
  EXPECT_EQ(console(), "  ENTER NEW VALUE OF NOUT\r\n\r\n  ENTER NEW VALUE OF NOUT\r\n");
}

TEST_F(IoTest, ReadWithNoOpenLineAddsNoLineBreak) {
  Io& io = start("1.5\n");
  EXPECT_EQ(io.read_real(), 1.5);
  EXPECT_EQ(console(), "");
}

TEST_F(IoTest, RawPromptStaysOnItsLine) {
  static const Layout TEXT("(A)");
  Io& io = start("data.dat\r\n");
  io.raw("UNIT 7? ");
  EXPECT_EQ(io.read_line(), "data.dat");
  EXPECT_EQ(console(), "UNIT 7? ");
  io.write(Unit::Console, TEXT, {" NEXT"});
  io.finish_console();
  EXPECT_EQ(console(), "UNIT 7? \r\nNEXT\r\n");
}

TEST_F(IoTest, ConsoleReadsSpreadOverLinesAndDiscardTheRest) {
  Io& io = start("1 2\n\n3 99\n4.5,6.5\n7\n");
  std::int32_t n[3] = {};
  io.read_ints(n, 3);
  EXPECT_EQ(n[0] + 10 * n[1] + 100 * n[2], 321);
  double r[2] = {};
  io.read_reals(r, 2);
  EXPECT_EQ(r[0], 4.5);
  EXPECT_EQ(r[1], 6.5);
  std::int32_t k = 0;
  double x = 0;
  EXPECT_THROW(io.read({Slot::of(k), Slot::of(x)}), InputError);  // 7, then the end
  EXPECT_EQ(k, 7);
}

TEST_F(IoTest, EndOfConsoleInputAndBadAnswersAreInputErrors) {
  Io& io = start("abc\n");
  try {
    io.read_int();
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "console: 'abc' is not a number");
  }
  try {
    io.read_int();
    FAIL() << "no error";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(), "console: end of input while waiting for an answer");
  }
  EXPECT_THROW(io.read_line(), InputError);
  EXPECT_THROW(io.pause(), InputError);
}

TEST_F(IoTest, FilesOpenLazilyAndAreCreatedEmpty) {
  std::ofstream(dir_ / "DRKOUTT") << "old contents\n";
  Io& io = start();
  EXPECT_FALSE(io.is_open(Unit::DRKOUTF));
  EXPECT_FALSE(fs::exists(dir_ / "DRKOUTF"));
  io.close(Unit::DRKOUTF);  // never opened: nothing happens
  EXPECT_FALSE(fs::exists(dir_ / "DRKOUTF"));
  io.open(Unit::DRKOUTT);
  EXPECT_TRUE(io.is_open(Unit::DRKOUTT));
  EXPECT_EQ(file("DRKOUTT"), "");
  static const Layout TEXT("(A)");
  io.write(Unit::DRKOUTR, TEXT, {"R"});
  EXPECT_TRUE(io.is_open(Unit::DRKOUTR));
  io.close_all();
  for (Unit u : {Unit::DRKOUTC, Unit::DRKOUTF, Unit::DRKOUTT, Unit::DRKOUTR}) EXPECT_FALSE(io.is_open(u));
  EXPECT_EQ(file("DRKOUTR"), "R\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "DRKOUTC"));
}

TEST_F(IoTest, FreeFormWrites) {
  Io& io = start();
  io.write_free(Unit::Console, {"VALUE", 3});
  io.write_free(Unit::DRKOUTF, {"VALUE", 3});
  io.write_free(Unit::DRKOUTF, {});
  io.close_all();
  io.finish_console();
  EXPECT_EQ(console(), "VALUE          3\r\n");
  EXPECT_EQ(file("DRKOUTF"), " VALUE          3\r\n\r\n");
}

TEST_F(IoTest, PauseWithABlankLineContinues) {
  static const Layout TEXT("(A)");
  Io& io = start("  \t\n\nNEXT\n");
  io.write(Unit::Console, TEXT, {" BEFORE"});
  io.pause();
  EXPECT_EQ(console(), "BEFORE\r\nPause - Please enter a blank line (to continue) or a DOS command.\r\n");
  io.pause("WEIGHT CHOICE IS NOT VALID!!");
  EXPECT_EQ(console(),
            "BEFORE\r\nPause - Please enter a blank line (to continue) or a DOS command.\r\n"
            "WEIGHT CHOICE IS NOT VALID!!\r\n");
  // Each pause took exactly one line; the message line is complete.
  EXPECT_EQ(io.read_line(), "NEXT");
  EXPECT_EQ(console(),
            "BEFORE\r\nPause - Please enter a blank line (to continue) or a DOS command.\r\n"
            "WEIGHT CHOICE IS NOT VALID!!\r\n");
}

TEST_F(IoTest, StopCompletesTheLineWritesTheMessageAndClosesTheFiles) {
  static const Layout TEXT("(A)");
  Io& io = start();
  io.write(Unit::Console, TEXT, {" LAST"});
  io.write(Unit::DRKOUTC, TEXT, {" C"});
  io.write(Unit::DRKOUTT, TEXT, {" T"});
  EXPECT_THROW(io.stop(), StopProgram);
  EXPECT_EQ(console(), "LAST\r\nStop - Program terminated.\r\n");
  EXPECT_FALSE(io.is_open(Unit::DRKOUTC));
  EXPECT_FALSE(io.is_open(Unit::DRKOUTT));
  EXPECT_EQ(file("DRKOUTC"), " C\r\n");
  EXPECT_EQ(file("DRKOUTT"), " T\r\n");
}

// The console in memory: the text a stream would get, in the string, at
// the same flush points; nothing reaches the stream.
TEST_F(IoTest, ConsoleInMemoryCollectsTheTextAtTheFlushPoints) {
  static const Layout TEXT("(A)");
  Io& io = start();
  std::string text;
  io.capture_console(&text);
  io.write(Unit::Console, TEXT, {" FIRST"});
  io.write(Unit::Console, TEXT, {"0SECOND"});
  EXPECT_EQ(text, "");  // not yet flushed
  io.flush();
  EXPECT_EQ(text, "FIRST\r\n\r\nSECOND");
  EXPECT_THROW(io.stop(), StopProgram);
  EXPECT_EQ(text, "FIRST\r\n\r\nSECOND\r\nStop - Program terminated.\r\n");
  EXPECT_EQ(console(), "");
  io.capture_console(nullptr);  // the Io outlives `text` (its destructor flushes)
}

// A deferred console gives the text a console that renders at once
// gives, whatever comes between the records: texts changed after their
// write, free-form records, carriage control, a raw prompt, the stop. Each
// case writes the same script to both and compares the text.
TEST_F(IoTest, DeferredConsoleGivesTheTextOfAnImmediateOne) {
  static const Layout TEXT("(A)");
  static const Layout NUMS("(/5X,'VALUES'/(2X,1P,4D17.9))");
  static const Layout OVER("('+',A)");
  using Script = void (*)(Io&, std::string&);
  const std::pair<const char*, Script> cases[] = {
      {"records and free-form values",
       [](Io& io, std::string& t) {
         t = " FIRST";
         io.write(Unit::Console, TEXT, {t});
         t = " CHANGED";  // the record keeps the text as it was written
         const double v[] = {1.5, -2.25e-7, 3.0, 4.0, 5.0};
         ValueList<> l;
         l.reals(v, 5);
         io.write(Unit::Console, NUMS, l);
         io.write_free(Unit::Console, {std::int32_t{7}, 2.5, "free"});
         io.write(Unit::Console, OVER, {"OVERPRINT"});
       }},
      {"a raw prompt between records",
       [](Io& io, std::string&) {
         io.write(Unit::Console, TEXT, {" BEFORE"});
         io.raw("UNIT 7? ");
         io.write(Unit::Console, TEXT, {" AFTER"});
       }},
      {"the stop after records",
       [](Io& io, std::string&) {
         io.write(Unit::Console, TEXT, {" LAST WORDS"});
         EXPECT_THROW(io.stop(), StopProgram);
         io.write(Unit::Console, TEXT, {" AFTER THE STOP"});
       }},
      {"records after a flush",
       [](Io& io, std::string&) {
         io.write(Unit::Console, TEXT, {" ONE"});
         io.flush();
         io.write(Unit::Console, TEXT, {"0TWO"});
         io.finish_console();
         io.write(Unit::Console, TEXT, {" THREE"});
       }},
  };
  for (const auto& [name, script] : cases) {
    std::string immediate, deferred, t1, t2;
    {
      Io io(nullptr, nullptr, "");
      io.capture_console(&immediate);
      script(io, t1);
      io.flush();
      io.capture_console(nullptr);
    }
    {
      Io io(nullptr, nullptr, "");
      io.capture_console(&deferred);
      io.defer_console();
      script(io, t2);
      io.render_console();
      io.capture_console(nullptr);
    }
    EXPECT_FALSE(immediate.empty()) << name;
    EXPECT_EQ(deferred, immediate) << name;
  }
}

// Records of a deferred console are not rendered until asked for, and
// those never asked for are dropped.
TEST_F(IoTest, DeferredConsoleRendersOnlyWhenAsked) {
  static const Layout TEXT("(A)");
  std::string text;
  {
    Io io(nullptr, nullptr, "");
    io.capture_console(&text);
    io.defer_console();
    io.write(Unit::Console, TEXT, {" KEPT"});
    io.flush();
    EXPECT_EQ(text, "");
    io.render_console();
    EXPECT_EQ(text, "KEPT");
    io.write(Unit::Console, TEXT, {" DROPPED"});
    io.flush();
  }  // the destructor flushes, and the record kept is dropped
  EXPECT_EQ(text, "KEPT");
}

// Without files: records to a file unit are dropped and no file is
// created, except at a path set for the unit.
TEST_F(IoTest, NoFilesButAUnitWithItsOwnPath) {
  static const Layout TEXT("(A)");
  Io& io = start();
  io.no_files();
  io.write(Unit::DRKOUTC, TEXT, {" C"});
  io.open(Unit::DRKOUTT);
  EXPECT_FALSE(io.is_open(Unit::DRKOUTC));
  EXPECT_FALSE(io.is_open(Unit::DRKOUTT));
  const std::string report = (dir_ / "report.txt").string();
  io.set_file_path(Unit::DRKOUTF, report);
  io.write(Unit::DRKOUTF, TEXT, {" F"});
  EXPECT_TRUE(io.is_open(Unit::DRKOUTF));
  io.close_all();
  EXPECT_EQ(test::read_file(report), " F\r\n");
  for (const char* name : {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR"})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  // A path that cannot be written is a FileError naming it.
  io.set_file_path(Unit::DRKOUTF, (dir_ / "no-such-folder" / "r.txt").string());
  try {
    io.write(Unit::DRKOUTF, TEXT, {" F"});
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-folder/r.txt"), std::string::npos) << e.what();
  }
}

TEST_F(IoTest, StopWithNoOpenLine) {
  Io& io = start();
  EXPECT_THROW(io.stop(), StopProgram);
  EXPECT_EQ(console(), "Stop - Program terminated.\r\n");
}

TEST_F(IoTest, MissingFolderGivesAFileErrorNamingTheFile) {
  static const Layout TEXT("(A)");
  Io& io = start({}, (dir_ / "no" / "such").string());
  try {
    io.write(Unit::DRKOUTF, TEXT, {" X"});
    FAIL() << "no error";
  } catch (const FileError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("DRKOUTF"), std::string::npos) << m;
    EXPECT_NE(m.find("No such file or directory"), std::string::npos) << m;
  }
  EXPECT_FALSE(io.is_open(Unit::DRKOUTF));
  EXPECT_THROW(io.open(Unit::DRKOUTC), FileError);
}

TEST_F(IoTest, ReadOnlyFolderGivesAFileError) {
  if (geteuid() == 0) GTEST_SKIP() << "a privileged user can write into a read-only folder";
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  Io& io = start();
  EXPECT_THROW(io.open(Unit::DRKOUTC), FileError);
}

// A folder this user may not write: the lock file cannot be made, and
// the message gives that reason, not the failed second look for a lock
// file left by an earlier run. Run in a child that drops to an ordinary
// user when the tests run privileged.
TEST_F(IoTest, UnwritableFolderNamesPermissionAsTheLockFileReason) {
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  Io& io = start();
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
        try {
          io.lock_output_folder();
        } catch (const FileError& e) {
          const std::string what = e.what();
          std::_Exit(what.find(std::strerror(EACCES)) != std::string::npos &&
                             what.find(".drelk.lock") != std::string::npos
                         ? 0
                         : 3);
        }
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace drelk
