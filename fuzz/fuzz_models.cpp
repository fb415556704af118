// libFuzzer entry of the models target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return drelk::fuzz::fuzz_models(data, size);
}
