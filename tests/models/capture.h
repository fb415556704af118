// A console and an output folder for unit tests: console input from a
// string, console output and the output files read back as text (a
// temporary console of tests/support/temp_console.h that starts with one
// record of its own).
#pragma once

#include <string>
#include <vector>

#include "records/io.h"
#include "support/expected_records.h"
#include "support/temp_console.h"

namespace drelk::testing {

class Capture {
 public:
  explicit Capture(const std::string& input = "") : con_(input, "drelk-kernels") {
    // A first record, so that every record a test looks at starts with
    // its line break.
    con_.io->write_free(Unit::Console, {"BEGIN"});
  }

  Io& io() { return *con_.io; }

  // Everything shown on the console after the opening record.
  std::string console() {
    const std::string all = con_.console();
    const std::size_t at = all.find("BEGIN");
    return at == std::string::npos ? all : all.substr(at + 5);
  }

  // The content of an output file ("" when it was never created).
  std::string file(Unit u) { return con_.file(u); }

 private:
  test::TempConsole con_;
};

// How records look on the console when none of them is the first one
// written: a line break, then the record without its control character.
inline std::string on_console(const std::vector<std::string>& records) {
  return test::console_text(records, false);
}

// How records look in an output file: complete, each with its line break.
inline std::string in_file(const std::vector<std::string>& records) {
  return test::file_text(records);
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace drelk::testing
