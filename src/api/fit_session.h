// The program's own way into one library fit: the same computation as
// drelk::fit, with the finished state shown to the caller before it goes,
// so that the front doors that write files (drelk fit, drelk batch) can
// attach the JSON and figure writers and the full results report.
#pragma once

#include <functional>
#include <optional>

#include "drelk/fit.h"
#include "engine/engine.h"
#include "fitrun/fit_hook.h"
#include "lines/linfit.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk::api {

struct FitCallbacks {
  // Told of the end of the fit exactly as the dialogue's dispatch tells
  // its observer (the JSON and figure writers of src/results/).
  FitObserver* observer = nullptr;
  // Called after the fit and its residual statistics, with the state as
  // the dialogue's menu 5 would find it and an Io whose console is the
  // fit's message text (e.g. to write the results report of menu 5
  // answer 7 to a file: io.set_file_path(Unit::DRKOUTF, path), then
  // results_file_block(P, io, L, E.VERDICT) and io.close(Unit::DRKOUTF);
  // the Io writes no other file). Called for every fit the dispatch
  // finished, whatever its status; not for an "invalid" request nor after
  // a "stopped" one.
  std::function<void(Problem&, Io&, EngineState&, LineResults&)> after_fit;
  // In place of the request's Method::messages when given. false:
  // FitResult::messages stays empty and the console records are never
  // rendered, whatever the request asks (the message of a "singular" or
  // "stopped" fit is kept where its end is decided; every other field is
  // as with true), for a caller that reads no console text of a request
  // made for another use (the Python module's report and predictions of
  // a request that asks for its messages). true: rendered.
  std::optional<bool> messages;
  // false: the result holds its status and message alone, nothing else
  // of FitResult is filled (for a caller that reads the fit through its
  // observer, as drelk batch reads its JSON line).
  bool whole_result = true;
};

// drelk::fit with the callbacks; fit(request) is fit(request, {}). An
// exception thrown by the observer or by after_fit (a FileError of a
// writer) leaves this call unchanged; nothing else is thrown.
FitResult fit(const FitRequest& request, const FitCallbacks& callbacks);

}  // namespace drelk::api
