// The bodies of the fuzz targets, as plain functions, so that the
// committed corpus and the crash inputs replay as ordinary tests without
// libFuzzer. Each returns 0; a broken invariant aborts with a message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelk::fuzz {

// Largest input each target looks at; longer inputs are cut.
constexpr std::size_t kMaxDataFile = 64 * 1024;
constexpr std::size_t kMaxFreeInput = 16 * 1024;
constexpr std::size_t kMaxLayoutInput = 4 * 1024;
constexpr std::size_t kMaxSessionInput = 16 * 1024;
constexpr std::size_t kMaxModelsInput = 16 * 1024;
// Room for a line nested 50,000 deep and for long lines of many values.
constexpr std::size_t kMaxBatchInput = 256 * 1024;
// Console lines a session input may hold; the end of input ends the run.
constexpr int kMaxSessionLines = 400;
// Model evaluations one session may spend, whatever iteration limits
// (MAXD, MAXG, G) the typed answers set.
constexpr long long kSessionEvalLimit = 400000;

// First byte: the menu 0 answer (1..4); the rest: the data file.
int fuzz_data_reader(const std::uint8_t* data, std::size_t size);
// First byte: the pattern of integer and real variables per read; the
// rest: lines of free-form input.
int fuzz_free_reader(const std::uint8_t* data, std::size_t size);
// First line: a layout text; the rest: a value list (kind byte, then
// 4 bytes of an integer, 8 of a real, or a length byte and a text).
int fuzz_layout(const std::uint8_t* data, std::size_t size);
// Typed answers of a whole session over a small fixed data file.
int fuzz_session(const std::uint8_t* data, std::size_t size);
// A data file and the typed answers of a whole session, separated by the
// first NUL byte (without one, everything is the data file).
int fuzz_session_data(const std::uint8_t* data, std::size_t size);
// A models file (--models): loaded, and every model it defines evaluated
// at a few abscissae and parameter sets.
int fuzz_models(const std::uint8_t* data, std::size_t size);
// The data file of `drelk fit` (a table of columns with an optional
// header), cut to kMaxDataFile. After a first NUL byte, two bytes n
// (little-endian) stretch it: its last byte repeated 32 n more times (up
// to 2 MiB, past the longest line a data file may hold). Read as it is
// and with its line ends made LF: both give the same table or the same
// error.
int fuzz_data_table(const std::uint8_t* data, std::size_t size);
// Lines of drelk batch requests: read by the batch's line reader, each
// parsed into a request (file requests refused, no fit run); every line
// gives a request or an error, and a request holds its data.
int fuzz_batch_request(const std::uint8_t* data, std::size_t size);

}  // namespace drelk::fuzz
