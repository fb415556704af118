// libFuzzer entry of the batch request target.
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return drelk::fuzz::fuzz_batch_request(data, size);
}
