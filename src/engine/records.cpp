/*
 * Hands each caller the same layouts, built once under C++'s thread-safe static initialisation.
 */
#include "engine/records.h"

namespace drelk {

const EngineRecords& engine_records() {
  static const EngineRecords R;
  return R;
}

}  // namespace drelk
