// libFuzzer entry of the free_reader target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return drelk::fuzz::fuzz_free_reader(data, size);
}
