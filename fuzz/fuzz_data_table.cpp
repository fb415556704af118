// libFuzzer entry of the data_table target (drelk fit's data file).
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return drelk::fuzz::fuzz_data_table(data, size);
}
