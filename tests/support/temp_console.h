// A console on temporary streams and the four output files in a temporary
// folder of their own, for unit tests that run a routine on an Io: the
// typed answers go in as a string, the console text and the output files
// come back as bytes, exactly as the program wrote them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "records/io.h"
#include "support/files.h"

namespace drelk::test {

class TempConsole {
 public:
  // typed: the console input, answers separated by line breaks. prefix
  // names the temporary folder, so a folder left behind shows its test.
  explicit TempConsole(const std::string& typed = "", const std::string& prefix = "drelk-test")
      : dir(make_temp_dir(prefix)) {
    in_ = std::tmpfile();
    out_ = std::tmpfile();
    if (in_ == nullptr || out_ == nullptr) throw std::runtime_error("tmpfile failed");
    std::fputs(typed.c_str(), in_);
    std::rewind(in_);
    io = std::make_unique<Io>(in_, out_, dir.string());
  }
  ~TempConsole() {
    io.reset();
    std::fclose(in_);
    std::fclose(out_);
    remove_tree(dir.string());
  }
  TempConsole(const TempConsole&) = delete;
  TempConsole& operator=(const TempConsole&) = delete;

  // The whole console text written so far, from the first record.
  std::string console() {
    io->flush();
    return stream_bytes(out_);
  }
  // An output file as written so far ("" when it was never created).
  std::string file(const char* name) {
    io->flush();
    return read_file((dir / name).string());
  }
  std::string file(Unit u) { return file(unit_name(u)); }
  bool exists(const char* name) const { return std::filesystem::exists(dir / name); }

  std::filesystem::path dir;  // the folder of the output files
  std::unique_ptr<Io> io;     // the console and the files under test

 private:
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

}  // namespace drelk::test
