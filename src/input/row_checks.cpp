#include "input/row_checks.h"

#include <utility>

#include "records/io.h"

namespace drelk {

namespace {

// What a line of the layout holds, as a sentence part.
const char* line_words(int itype) {
  switch (itype) {
    case 1: return "x and y";
    case 2: return "x, sigma(x), y and sigma(y)";
    case 3: return "x and y, then sigma(x) and sigma(y)";
    default: return "x and y, then the weights of x and y";
  }
}

std::string numbers(int count) {
  return std::to_string(count) + (count == 1 ? " number" : " numbers");
}

}  // namespace

std::string layout_words(int itype) {
  switch (itype) {
    case 1: return "x, y";
    case 2: return "x, sigma(x), y, sigma(y)";
    case 3: return "x, y, then sigma(x), sigma(y)";
    default: return "x, y, then weight(x), weight(y)";
  }
}

RowChecks::RowChecks(std::string file, int itype, Warn warn)
    : file_(std::move(file)), itype_(itype), per_line_(itype == 2 ? 4 : 2), warn_(std::move(warn)) {}

void RowChecks::missing(int line, int count) const {
  throw InputError(file_ + ", line " + std::to_string(line) + " holds " + numbers(count) +
                   ", but layout " + std::to_string(itype_) + " reads " +
                   std::to_string(per_line_) + " on each line (" + line_words(itype_) +
                   "): is a value missing?");
}

void RowChecks::row(const RowShape& s) {
  if (s.first_count >= per_line_) {
    ++whole_;
    if (s.first_count > per_line_ && wider_++ == 0) {
      first_wider_line_ = s.first_line;
      first_wider_count_ = s.first_count;
    }
    return;
  }
  // Begun on a short line: the numbers of the row's last line beyond its
  // values would be lost, as when a value is missing and the next
  // observation's first numbers complete this one.
  if (s.numbers != per_line_) missing(s.first_line, s.first_count);
  ++spread_;
}

void RowChecks::end() {
  // Every row on a line of its own with more numbers than the layout
  // reads: the file has more columns than the layout.
  if (whole_ == 0 || wider_ != whole_ || spread_ > 0 || !warn_) return;
  const bool four = first_wider_count_ == 4 && per_line_ == 2;
  warn_(file_ + ": layout " + std::to_string(itype_) + " reads " + line_words(itype_) +
        ", the first " + std::to_string(per_line_) + " of each line; line " +
        std::to_string(first_wider_line_) + " holds " + numbers(first_wider_count_) +
        (four ? ": is this layout 2?" : "; the rest of each line is not read"));
}

void check_title(const std::string& file, const std::string& title,
                 const RowChecks::Warn& warn) {
  if (warn && count_numbers(title).only_numbers) {
    warn(file + ": line 1 holds only numbers and was read as the title: does the file lack "
                "its title line?");
  }
}

}  // namespace drelk
