// The reference for the sums of a batch: each sum on SSSTEP, one after
// the other as the method writes them, the first sum's adjusted abscissae
// kept in `keep`. Tests compare SSBATCH on the kernels and on workers
// against it.
#pragma once

#include <span>

#include "models/models.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk::test {

inline void sums_one_after_the_other(Problem& P, Io& io, std::span<SumSpec> sums, ObsArray& keep) {
  for (std::size_t k = 0; k < sums.size(); ++k) {
    SumSpec& s = sums[k];
    P.IP1 = s.IP1;
    P.IP2 = s.IP2;
    P.DA1 = s.DA1;
    P.DA2 = s.DA2;
    SSSTEP(P, io, s.M1, s.M2);
    s.SSX = P.SXP;
    s.SSY = P.SSY;
    if (k == 0)
      for (int i = 1; i <= P.N; ++i) keep(i) = P.XN(i);
  }
}

}  // namespace drelk::test
