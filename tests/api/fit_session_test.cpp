// The program's seam into a library fit (api/fit_session.h): the result
// writers hear the end of the fit as the dialogue's dispatch tells them,
// and the after-fit hook finds the state menu 5 would find, so that the
// JSON line and the full results report of a library fit are those of the
// dialogue, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "api/fit_session.h"
#include "post/post.h"
#include "results/writers.h"
#include "support/files.h"
#include "support/in_process.h"

namespace drelk {
namespace {

const std::string SESSION = std::string(DRELK_SOURCE_DIR) + "/tests/e2e/fit_typical_line_session";

// The session's request: the flow-meter line, constant sigmas 0.05 and
// 0.1, solution 3 (the straight lines and the general method).
FitRequest typical_line(const std::string& data) {
  FitRequest q;
  std::FILE* f = std::fopen(data.c_str(), "r");
  char line[256];
  if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr) throw std::runtime_error(data);
  q.title = line;
  while (!q.title.empty() && (q.title.back() == '\n' || q.title.back() == '\r')) q.title.pop_back();
  double x = 0, y = 0;
  while (std::fscanf(f, "%lf %lf", &x, &y) == 2) {
    q.x.push_back(x);
    q.y.push_back(y);
  }
  std::fclose(f);
  q.data_file = data;
  q.model = Model::builtin(1, 2);
  q.weighting.kind = WeightingKind::Constant;
  q.weighting.sigma_x = 0.05;
  q.weighting.sigma_y = 0.1;
  q.method.solution = 3;
  // The dialogue's default method, whose JSON line and report it compares.
  q.method.algorithm = Method::Algorithm::Classic;
  return q;
}

TEST(FitSession, TheJsonLineAndTheReportAreTheDialogues) {
  const std::string work = test::make_temp_dir("drelk-api-session");
  const std::string data = SESSION + "/data.dat";
  // The dialogue: its JSON line and, by menu 5 answer 7, DRKOUTF.
  const test::RunResult session = test::run_in_process(
      {"--json", work + "/dialogue.jsonl", data}, test::read_file(SESSION + "/input"), work);
  ASSERT_EQ(session.status, 0) << session.err;

  results::RunInfo info;
  info.version = "1.0.0";
  results::ResultWriters writers(work + "/library.jsonl", "", info);
  api::FitCallbacks cb;
  cb.observer = &writers;
  int after = 0;
  const std::string report = work + "/report.txt";
  cb.after_fit = [&](Problem& P, Io& io, EngineState& E, LineResults& L) {
    ++after;
    io.set_file_path(Unit::DRKOUTF, report);
    results_file_block(P, io, L, E.VERDICT);
    io.close(Unit::DRKOUTF);
  };
  // The fit itself writes no file: run it in an empty folder.
  const std::string empty = test::make_temp_dir("drelk-api-cwd");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(empty);
  const FitResult r = api::fit(typical_line(data), cb);
  std::filesystem::current_path(here);
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  test::remove_tree(empty);
  EXPECT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_EQ(after, 1);
  const std::string want = test::read_file(work + "/dialogue.jsonl");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(test::read_file(work + "/library.jsonl"), want);
  // The dialogue's report as the end-to-end session expects it.
  EXPECT_EQ(test::read_file(report), test::read_file(SESSION + "/expected/DRKOUTF"));
  test::remove_tree(work);
}

// A fit that stops: the writers are told (status "stopped"), the hook is
// not called, and what the hook or a writer throws leaves fit() as it is.
TEST(FitSession, StopsAndCallbackErrors) {
  FitRequest q;
  q.x = {0, 0, 0, 0};  // no abscissa gives DERXE its x step
  q.y = {1.1, 1.9, 3.2, 3.9};
  q.model = Model::builtin(1, 2);
  q.weighting.kind = WeightingKind::None;
  // The classic method's guards stop the fit (the trust-region method
  // takes a model without a value as a point to step back from).
  q.method.algorithm = Method::Algorithm::Classic;
  struct Heard : FitObserver {
    int calls = 0;
    FitEnd end = FitEnd::Converged;
    void fit_ended(const FitReport& r) override {
      ++calls;
      end = r.end;
    }
  } heard;
  api::FitCallbacks cb;
  cb.observer = &heard;
  int after = 0;
  cb.after_fit = [&](Problem&, Io&, EngineState&, LineResults&) { ++after; };
  const FitResult stopped = api::fit(q, cb);
  EXPECT_EQ(stopped.status, drelk::Status::stopped);
  EXPECT_EQ(stopped.message, "ERROR IN DERXE");
  EXPECT_EQ(heard.calls, 1);
  EXPECT_EQ(heard.end, FitEnd::Stopped);
  EXPECT_EQ(after, 0);
  // A model without a value ends the fit in the dispatch itself: stopped
  // too, no hook.
  FitRequest nan = q;
  nan.x = {1, 2, 3, 4};
  nan.model = Model::expression("a + b*sqrt(X - 2)", {"a", "b"});
  nan.start = {1, 1};
  EXPECT_EQ(api::fit(nan, cb).status, drelk::Status::stopped);
  EXPECT_EQ(heard.calls, 2);
  EXPECT_EQ(heard.end, FitEnd::Stopped);
  EXPECT_EQ(after, 0);

  q.x = {1, 2, 3, 4};
  cb.after_fit = [](Problem&, Io&, EngineState&, LineResults&) {
    throw FileError("report: cannot write");
  };
  EXPECT_THROW(api::fit(q, cb), FileError);
  struct Failing : FitObserver {
    void fit_ended(const FitReport&) override { throw FileError("fits.jsonl: disk full"); }
  } failing;
  cb.observer = &failing;
  cb.after_fit = nullptr;
  EXPECT_THROW(api::fit(q, cb), FileError);
  // Without callbacks the same request fits.
  EXPECT_EQ(fit(q).status, drelk::Status::converged);
}

}  // namespace
}  // namespace drelk
