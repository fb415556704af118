// The checks of a data file against its layout: how the numbers of each
// observation's row lie on the lines of the file, compared with what the
// layout reads on a line. They watch the reading and change nothing of it;
// a reader that reads differently only has to report, for every row, the
// lines it took and the numbers on them.
#pragma once

#include <functional>
#include <string>

namespace drelk {

// How the numbers of one row (the values of a read statement: 2 or 4)
// lie on the lines of the file.
struct RowShape {
  int first_line = 0;   // the line of its first number (0: none yet)
  int first_count = 0;  // the numbers on that line
  int numbers = 0;      // the numbers on all the lines it took together

  // A line taken by the row, holding `count` numbers at its start.
  void take(int line, int count) {
    if (count == 0) return;
    if (first_line == 0) {
      first_line = line;
      first_count = count;
    }
    numbers += count;
  }
};

// What the layout reads, in words, e.g. "x, sigma(x), y, sigma(y)".
std::string layout_words(int itype);

// The checks of one reading of layout itype (1 to 4) from the file named
// `file`. A row is whole when it is read from one line holding at least
// the numbers a line of the layout has; spread when it begins on a line
// holding fewer and ends exactly at the end of a later line (kept: a file
// may write an observation over two lines). A row that begins on a short
// line and leaves numbers of its last line unread (the next observation's
// first numbers completed it: a value is missing) is an input error
// naming the line and both counts. When every row is whole and holds more
// numbers than the layout reads (a 4-column file read as layout 1), one
// warning names the first line. A row the end of the file cuts short is
// not read, as before, and is not checked.
class RowChecks {
 public:
  using Warn = std::function<void(const std::string&)>;
  RowChecks(std::string file, int itype, Warn warn);

  // A complete row.
  void row(const RowShape& s);
  // After the last row read (at the end of the file, or at the layout's
  // capacity).
  void end();

 private:
  [[noreturn]] void missing(int line, int count) const;

  std::string file_;
  int itype_;
  int per_line_;  // the numbers the layout reads on a line
  Warn warn_;
  int whole_ = 0;   // rows read from one line each
  int spread_ = 0;  // rows spread over lines
  int wider_ = 0;   // whole rows whose line holds more numbers than the layout reads
  int first_wider_line_ = 0;
  int first_wider_count_ = 0;
};

// The first line of the file (the title): a warning when it holds only
// numbers, as a file without its title line would.
void check_title(const std::string& file, const std::string& title,
                 const RowChecks::Warn& warn);

}  // namespace drelk
