// A console on temporary streams, the output files in a temporary folder,
// and a problem state set up by hand; plus the expected-text builders that
// turn records written from the layouts into console or file bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "lines/linfit.h"
#include "post/post.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk::posttest {

// A console read in the expected console text: it completes an open line.
inline const std::string READ = "\x01READ";

// Console bytes of a sequence of records: every record but the very first
// starts with a line break and loses its first (control) character; a read
// completes the open line.
inline std::string con(const std::vector<std::string>& items, bool first = true) {
  std::string s;
  bool open = !first;
  bool any = !first;
  for (const std::string& r : items) {
    if (r == READ) {
      if (open) s += "\r\n";
      open = false;
      continue;
    }
    if (any) s += "\r\n";
    any = true;
    if (!r.empty()) s += r.substr(1);
    open = true;
  }
  return s;
}

// File bytes of a sequence of records.
inline std::string fil(const std::vector<std::string>& recs) {
  std::string s;
  for (const std::string& r : recs) s += r + "\r\n";
  return s;
}

inline std::string pad78(const std::string& t) {
  std::string s = t;
  s.resize(78, ' ');
  return s;
}

inline std::string read_stream(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

inline std::string read_path(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One Io on temporary streams and a temporary folder.
struct Session {
  std::filesystem::path dir;
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  std::unique_ptr<Io> io;

  explicit Session(const std::string& input = "") {
    char tmpl[] = "/tmp/drelk_post_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = d;
    in = std::tmpfile();
    out = std::tmpfile();
    if (in == nullptr || out == nullptr) throw std::runtime_error("tmpfile failed");
    std::fputs(input.c_str(), in);
    std::rewind(in);
    io = std::make_unique<Io>(in, out, dir.string());
  }
  ~Session() {
    io.reset();
    std::fclose(in);
    std::fclose(out);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string console() {
    io->flush();
    return read_stream(out);
  }
  bool exists(const char* name) const { return std::filesystem::exists(dir / name); }
  std::string file(const char* name) {
    io->flush();
    return read_path(dir / name);
  }
};

// DRKOUTF bytes that a piece of writing produces on its own.
inline std::string drkoutf_of(const std::function<void(Io&)>& write) {
  Session s;
  write(*s.io);
  return s.file("DRKOUTF");
}

// A straight line y = A1 + A2*x through the points, unit sigmas and
// weights, NF = 1, NP = 2, convergence defaults.
inline void line_problem(Problem& P, const std::vector<double>& x, const std::vector<double>& y,
                         double A1, double A2) {
  P.TITLE = pad78("POST-FIT TEST DATA");
  P.N = static_cast<int>(x.size());
  for (int I = 1; I <= P.N; ++I) {
    P.XA(I) = P.XD(I) = x[static_cast<std::size_t>(I - 1)];
    P.YD(I) = P.YIN(I) = y[static_cast<std::size_t>(I - 1)];
    P.SIGXI(I) = P.SIGYI(I) = P.SIGXIN(I) = P.SIGYIN(I) = 1.0;
    P.VX(I) = P.VY(I) = P.WX(I) = P.WY(I) = 1.0;
    P.YCALC(I) = P.YD(I);
  }
  convergence_defaults(P);
  P.NF = 1;
  P.NP = 2;
  P.NOUT = 0;
  P.A(1) = A1;
  P.A(2) = A2;
  degrees_of_freedom(P);
}

// Splits file bytes into records (without the CR LF).
inline std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> r;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t e = bytes.find("\r\n", pos);
    if (e == std::string::npos) {
      r.push_back(bytes.substr(pos));
      break;
    }
    r.push_back(bytes.substr(pos, e - pos));
    pos = e + 2;
  }
  return r;
}

}  // namespace drelk::posttest
