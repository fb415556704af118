// A set-up session for the menu tests: a problem state with a small data
// set, the console on temporary streams with the typed answers, and the
// output files in a temporary folder. Expected console text is built from
// whole records (first character included, as a file would hold them) by
// the console's carriage-control rules, so that one record text serves
// both destinations.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "menus/menus.h"

namespace drelk::test {

using Records = std::vector<std::string>;

// The console as the user sees it: each record after the very first
// begins a new line and loses its control character; a read completes an
// open line.
class Console {
 public:
  Console& rec(const std::string& r) {
    if (started_) text_ += "\r\n";
    started_ = true;
    if (!r.empty()) text_ += r.substr(1);
    open_ = true;
    return *this;
  }
  Console& recs(const Records& rs) {
    for (const auto& r : rs) rec(r);
    return *this;
  }
  Console& read() {
    if (open_) text_ += "\r\n";
    open_ = false;
    return *this;
  }
  // A pause: the message on a line of its own, then one line is read.
  Console& pause(const std::string& message) {
    read();
    text_ += message + "\r\n";
    started_ = true;
    return *this;
  }
  Console& stop() {
    read();
    text_ += "Stop - Program terminated.\r\n";
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
  bool started_ = false;
  bool open_ = false;
};

// File text: every record followed by CR LF.
inline std::string file_text(const Records& rs) {
  std::string t;
  for (const auto& r : rs) t += r + "\r\n";
  return t;
}

class Session {
 public:
  explicit Session(const std::string& typed) {
    char tmpl[] = "/tmp/drelk_menus_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = d;
    in_ = std::tmpfile();
    out_ = std::tmpfile();
    std::fputs(typed.c_str(), in_);
    std::rewind(in_);
    io = std::make_unique<Io>(in_, out_, dir_);
    P.TITLE = std::string("MENU TEST DATA") + std::string(64, ' ');
  }
  ~Session() {
    io.reset();
    std::fclose(in_);
    std::fclose(out_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Observations x, y with their standard deviations, then the start-up
  // copies and defaults.
  void data(std::initializer_list<double> x, std::initializer_list<double> y,
            std::initializer_list<double> sx, std::initializer_list<double> sy) {
    P.N = static_cast<int>(x.size());
    int i = 1;
    for (double v : x) P.XA(i++) = v;
    i = 1;
    for (double v : y) P.YD(i++) = v;
    i = 1;
    for (double v : sx) P.SIGXI(i++) = v;
    i = 1;
    for (double v : sy) P.SIGYI(i++) = v;
    startup_init(P);
  }

  Screen step(Screen s) { return menus_step(s, P, *io); }

  std::string console() {
    io->flush();
    std::fflush(out_);
    return slurp(out_);
  }
  std::string file(const char* name) {
    io->flush();
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool exists(const char* name) const {
    return std::filesystem::exists(dir_ + "/" + name);
  }

  Problem P;
  std::unique_ptr<Io> io;

 private:
  static std::string slurp(std::FILE* f) {
    std::rewind(f);
    std::string t;
    char buf[4096];
    std::size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, k);
    return t;
  }
  std::string dir_;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

// The menus as their layouts write them, one string per record.
inline const Records MENU1 = {
    "   @@  MENU #1:  DEFAULT CHOICES  @@",
    "     1:  ACCEPT ALL DEFAULTS AND CONTINUE; MIN OUTPUT; ST.-LINE FIT",
    "     2:  CHANGE CONVERGENCE CHOICES",
    "     3:  CHANGE PRINTING CHOICES",
    "     4:  CONTINUE TO MENU #2 - SET INPUT VALUES",
    ""};

inline const Records MENU1A = {
    "   MENU #1A: CHANGE CONVERGENCE CHOICES",
    "     1:  RESET MAX # DEMING ITERATIONS, MAXD",
    "     2:  RESET MAX # GENERAL ITERATIONS, MAXG",
    "     3:  RESET DEMING PARAMETERS CONV. LIMIT, EPS",
    "     4:  RESET GEN. PARAMETERS CONV. LIMIT, EPS1",
    "     5:  TURN ON/OFF LEVENBERG-MARQUARDT CONVERGENCE METHOD",
    "     6:  RESET CONVERGENCE FACTOR, G",
    "     7:  RESET RELATIVE INCREMENT FOR DERIVATIVES, FAC",
    "     8:  RESET DERIVATIVE CONV. LIMIT, EPS2",
    "     9:  RESET CONV. LIMIT FOR SUM-OF-SQUARES, EPS3",
    "     10:  RESET ALL DEFAULTS IN 1A TO ORIGINAL VALUES",
    "     11:  RETURN TO DEFAULT MENU 1",
    ""};

inline const Records MENU1B = {
    "   MENU #1B: CHANGE SOME PRINT/SCREEN CHOICES",
    "     1:  PRINT DATA AND INTERMEDIATE PARAMETER VALUES",
    "     2:  TURN ON DEMING PRINTING",
    "     3:  NO DEMING CALCULATIONS (NOT RECOMMENDED)",
    "     4:  TURN ON PRINTING AT EACH ITERATION",
    "     5:  RESET ALL DEFAULTS IN 1B TO THEIR ORIGINAL VALUES",
    "     6:  RETURN TO DEFAULT MENU 1",
    ""};

inline const Records MENU2 = {
    "   MENU #2: CHANGE SOME INPUT VALUES",
    "     1:  SELECT/CHANGE FITTING FUNCTION NUMBER, NF (DEF=1)",
    "     2:  SELECT/CHANGE TOTAL NUMBER OF PARAMETERS, NP (DEF=2)",
    "     3:  SELECT/CHANGE NUMBER OF FIXED PARAMETERS, NOUT (DEF=0)",
    "     4:  SELECT/CHANGE ALL NP INITIAL PARAMETER VALUES",
    "     5:  LIST INPUTS AND CONTINUE TO WEIGHTING MENU #3",
    ""};

inline const Records FUNCTIONS = {
    "   SELECT DESIRED FITTING FUNCTION; NP TOTAL PARAMETERS",
    "     1:  NF=1: POLYNOMIAL, MAXIMUM DEGREE (NP-1)",
    "     2:  NF=2: SUM OF EXPONENTIALS, EXP(-AX) FORM; NP EVEN",
    "     3:  NF=3: SUM OF EXPONENTIALS, EXP(-X/A) FORM; NP EVEN",
    "     4:  NF=4: RAT. FRAC., MAX DEGREE 5 FOR NUM. AND 5 FOR DEN.",
    "     5:  NF=5: A1+A2(X**A3); CONST. AND POWER LAW, MAX. NP =3",
    "     6:  NF=6: Y DATA TRANSFORMED TO LN(Y), MAXIMUM NP = 10",
    "     7:  NF=7: CALL USER DEFINED FUNCTION, MAX NP = 10",
    "     8:  NF=8: CALL USER DEFINED FUNCTION, MAX NP = 10",
    "     9:  NF=9: CALL USER DEFINED FUNCTION, MAX NP = 10",
    "     10:  NF=10: CALL USER DEFINED FUNCTION, MAX NP = 10",
    ""};

inline const Records MENU3 = {
    "   MENU #3: SELECT NEW WEIGHTING",
    "     0:  RESET X-Y DATA TO INPUT VALUES AND RETURN TO THIS MENU",
    "     1:  RETURN TO DEFAULT MENU #1",
    "",
    "     2:  USE LAST CURRENT VALUES FOR FIT",
    "     3:  ALL SIG(X) CONSTANT; ALL SIG(Y) CONSTANT: SIGX,SIGY",
    "     4:  RATIO OF VARIABLE X AND Y SIGMAS CONSTANT: IDWMC",
    "     5:  GENERAL WEIGHTING CHOICES FOR X AND Y",
    "     6:  EXIT PROGRAM"};

inline const Records MENU4 = {
    "   MENU 4: ENTER NUMBER TO SELECT SOLUTION METHOD",
    "     1:  STRAIGHT-LINE FIT: PW AND GM ONLY (NF=1,NP<3)",
    "     2:  DEMING AND GENERALIZED LEAST SQUARES (GLS) METHODS",
    "     3:  COMBINATION OF CHOICES 1 AND 2 (NF=1,NP<3)",
    ""};

// The parameter block of the menu-3 entry for the start-up values
// A1 = 0.1, A2 = 1 (NP = 2).
inline const Records START_PARAMS = {
    "     INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS",
    "        1.0000E-01   1.0000E+00",
    "",
    ""};

}  // namespace drelk::test
