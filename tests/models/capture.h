// A console and an output folder for unit tests: console input from a
// string, console output and the output files read back as text.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "records/io.h"

namespace drelk::testing {

class Capture {
 public:
  explicit Capture(const std::string& input = "") {
    in_ = std::tmpfile();
    out_ = std::tmpfile();
    std::fputs(input.c_str(), in_);
    std::rewind(in_);
    char tmpl[] = "/tmp/drelk-kernels-XXXXXX";
    const char* d = mkdtemp(tmpl);
    dir_ = d != nullptr ? d : "/tmp";
    io_ = std::make_unique<Io>(in_, out_, dir_);
    // A first record, so that every record a test looks at starts with
    // its line break.
    io_->write_free(Unit::Console, {"BEGIN"});
  }
  ~Capture() {
    io_.reset();
    std::fclose(in_);
    std::fclose(out_);
    std::error_code ec;
    if (dir_ != "/tmp") std::filesystem::remove_all(dir_, ec);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  Io& io() { return *io_; }

  // Everything shown on the console after the opening record.
  std::string console() {
    io_->flush();
    std::fflush(out_);
    std::string all;
    std::fseek(out_, 0, SEEK_SET);
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) all.append(buf, n);
    std::fseek(out_, 0, SEEK_END);
    const std::size_t at = all.find("BEGIN");
    return at == std::string::npos ? all : all.substr(at + 5);
  }

  // The content of an output file ("" when it was never created).
  std::string file(Unit u) {
    io_->flush();
    std::ifstream f(std::filesystem::path(dir_) / unit_name(u), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::string dir_;
  std::unique_ptr<Io> io_;
};

// How records look on the console when none of them is the first one
// written: a line break, then the record without its control character.
inline std::string on_console(const std::vector<std::string>& records) {
  std::string s;
  for (const auto& r : records) s += "\r\n" + (r.empty() ? std::string() : r.substr(1));
  return s;
}

// How records look in an output file: complete, each with its line break.
inline std::string in_file(const std::vector<std::string>& records) {
  std::string s;
  for (const auto& r : records) s += r + "\r\n";
  return s;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace drelk::testing
