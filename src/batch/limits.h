// The bounds of a request line of drelk batch, checked before anything
// reads it recursively: a value nested 50,000 deep would overflow the
// stack of the JSON library's recursive writer and destructor, and a line
// without end would take all memory.
#pragma once

#include <cstddef>

namespace drelk::batch {

// The most bytes a request line may hold, its line end excluded (a larger
// data set is a file request): the reader keeps no more of a longer line
// and the line gives an "invalid" result.
constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;
// How deep the arrays and objects of a request may nest (a request needs 3
// levels; an "id" may use the rest).
constexpr int MAX_NESTING = 64;

}  // namespace drelk::batch
