// The operations on the problem state: start-up initialisation, the
// convergence and print defaults, restoring the data as read and the
// degrees of freedom.
#include "state/problem.h"

#include <gtest/gtest.h>

#include <iterator>

namespace drelk {
namespace {

// Three observations as the data reader leaves them, and a marker in
// entry 4 that no operation may touch.
Problem three_read() {
  Problem P;
  P.N = 3;
  const double x[] = {1.0, 2.0, 4.0};
  const double y[] = {3.0, 5.0, 9.0};
  const double sx[] = {0.1, 0.2, 0.3};
  const double sy[] = {1.0, 2.0, 3.0};
  for (int i = 1; i <= 3; ++i) {
    P.XA(i) = x[i - 1];
    P.YD(i) = y[i - 1];
    P.SIGXI(i) = sx[i - 1];
    P.SIGYI(i) = sy[i - 1];
  }
  P.XA(4) = P.YD(4) = P.SIGXI(4) = P.SIGYI(4) = -77.0;
  return P;
}

TEST(StartupInit, CopiesTheDataAndSetsEveryDefault) {
  Problem P = three_read();
  P.NF = 6;
  P.NP = 7;
  P.NOUT = 3;
  P.ILM = 1;
  P.ITOLW = 1;
  P.ICH5 = 4;
  P.INODEM = 1;
  P.IDQUIET = 0;
  startup_init(P);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(P.XD(i), P.XA(i));
    EXPECT_EQ(P.YIN(i), P.YD(i));
    EXPECT_EQ(P.YCALC(i), P.YD(i));
    EXPECT_EQ(P.SIGXIN(i), P.SIGXI(i));
    EXPECT_EQ(P.SIGYIN(i), P.SIGYI(i));
  }
  // Entries beyond N are not copied.
  EXPECT_EQ(P.XD(4), 0.0);
  EXPECT_EQ(P.YIN(4), 0.0);
  EXPECT_EQ(P.YCALC(4), 0.0);
  EXPECT_EQ(P.NF, 1);
  EXPECT_EQ(P.NP, 2);
  EXPECT_EQ(P.NOUT, 0);
  EXPECT_EQ(P.ILM, 0);
  EXPECT_EQ(P.ITOLW, 0);
  EXPECT_EQ(P.ICH5, 0);
  EXPECT_EQ(P.IPRDAT, 0);
  EXPECT_EQ(P.IDQUIET, 1);
  EXPECT_EQ(P.IDPRT, 0);
  EXPECT_EQ(P.INODEM, 0);
  EXPECT_EQ(P.IPRIT, 0);
  EXPECT_EQ(P.MAXD, 10);
  EXPECT_EQ(P.MAXG, 36);
  EXPECT_EQ(P.A(1), 0.1);
  EXPECT_EQ(P.A(2), 1.0);
  for (int k = 3; k <= MAXPAR; ++k) EXPECT_EQ(P.A(k), 1.0E-10) << k;
  // The weights stay 0 until the first weighting step.
  EXPECT_EQ(P.VX(1), 0.0);
  EXPECT_EQ(P.WY(1), 0.0);
}

TEST(ConvergenceDefaults, SetsTheTenValuesAndNothingElse) {
  Problem P = three_read();
  startup_init(P);
  P.MAXD = 1;
  P.MAXG = 2;
  P.MAXDO = 3;
  P.MAXGO = 4;
  P.EPS = P.EPS1 = P.G = P.FAC = P.EPS2 = P.EPS3 = 0.5;
  P.ILM = 1;
  P.NF = 5;
  P.NP = 3;
  P.NOUT = 1;
  P.A(1) = 7.0;
  P.IPRIT = 1;
  convergence_defaults(P);
  EXPECT_EQ(P.MAXD, 10);
  EXPECT_EQ(P.MAXG, 36);
  EXPECT_EQ(P.MAXDO, 10);
  EXPECT_EQ(P.MAXGO, 36);
  EXPECT_EQ(P.EPS, 1.0E-6);
  EXPECT_EQ(P.EPS1, 1.0E-8);
  EXPECT_EQ(P.G, 1.0);
  EXPECT_EQ(P.FAC, 1.0E-4);
  EXPECT_EQ(P.EPS2, 1.0E-9);
  EXPECT_EQ(P.EPS3, 1.0E-10);
  // The Levenberg-Marquardt switch, the model and the print flags stay.
  EXPECT_EQ(P.ILM, 1);
  EXPECT_EQ(P.NF, 5);
  EXPECT_EQ(P.NP, 3);
  EXPECT_EQ(P.NOUT, 1);
  EXPECT_EQ(P.A(1), 7.0);
  EXPECT_EQ(P.IPRIT, 1);
}

TEST(PrintDefaults, SetsTheFiveFlags) {
  Problem P;
  P.IPRDAT = P.IDPRT = P.INODEM = P.IPRIT = 1;
  P.IDQUIET = 0;
  P.MAXD = 3;
  print_defaults(P);
  EXPECT_EQ(P.IPRDAT, 0);
  EXPECT_EQ(P.IDQUIET, 1);
  EXPECT_EQ(P.IDPRT, 0);
  EXPECT_EQ(P.INODEM, 0);
  EXPECT_EQ(P.IPRIT, 0);
  EXPECT_EQ(P.MAXD, 3);
}

// Whatever a fit left in the working arrays, entries 1..N come back as
// read and YCALC takes the restored y; entries beyond N are not touched.
TEST(RestoreInputData, BringsBackTheDataAsReadUpToN) {
  Problem P = three_read();
  startup_init(P);
  for (int i = 1; i <= 4; ++i) {
    P.XA(i) = 100.0 + i;  // adjusted abscissae
    P.YD(i) = -1.0;       // log-transformed
    P.YCALC(i) = 50.0;    // model values
    P.SIGXI(i) = 9.0;     // re-weighted
    P.SIGYI(i) = 8.0;
  }
  P.ILN = 1;
  restore_input_data(P);
  const double x[] = {1.0, 2.0, 4.0};
  const double y[] = {3.0, 5.0, 9.0};
  const double sx[] = {0.1, 0.2, 0.3};
  const double sy[] = {1.0, 2.0, 3.0};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(P.XA(i), x[i - 1]);
    EXPECT_EQ(P.YD(i), y[i - 1]);
    EXPECT_EQ(P.YCALC(i), y[i - 1]);
    EXPECT_EQ(P.SIGXI(i), sx[i - 1]);
    EXPECT_EQ(P.SIGYI(i), sy[i - 1]);
  }
  EXPECT_EQ(P.XA(4), 104.0);
  EXPECT_EQ(P.YD(4), -1.0);
  EXPECT_EQ(P.YCALC(4), 50.0);
  EXPECT_EQ(P.SIGXI(4), 9.0);
  EXPECT_EQ(P.ILN, 0);
}

TEST(DegreesOfFreedom, FromTheCurrentSizes) {
  struct {
    int N, NP, NOUT;
    double DOF, RDF;
    bool any;
  } cases[] = {
      {10, 3, 1, 8.0, 0.125, true},
      {10, 2, 0, 8.0, 0.125, true},
      {3, 2, 0, 1.0, 1.0, true},
      {2, 2, 0, 0.0, 0.0, false},  // no degrees of freedom: RDF 0
      {1, 3, 0, -2.0, -0.5, true},
      {0, 1, 0, -1.0, -1.0, true},
  };
  for (const auto& c : cases) {
    Problem P;
    P.N = c.N;
    P.NP = c.NP;
    P.NOUT = c.NOUT;
    P.RDF = 99.0;
    EXPECT_EQ(degrees_of_freedom(P), c.any) << c.N << " " << c.NP << " " << c.NOUT;
    EXPECT_EQ(P.DOF, c.DOF);
    EXPECT_EQ(P.RDF, c.RDF);
  }
  // A change of NP shows at the next computation.
  Problem P;
  P.N = 10;
  P.NP = 3;
  P.NOUT = 1;
  degrees_of_freedom(P);
  P.NP = 5;
  degrees_of_freedom(P);
  EXPECT_EQ(P.DOF, 6.0);
  EXPECT_EQ(P.RDF, 1.0 / 6.0);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// Every observation array takes the capacity, and N is bounded by it.
TEST(SizeObservations, EveryObservationArrayTakesTheCapacity) {
  Problem P;
  EXPECT_EQ(obs_capacity(P), MAXOBS);
  P.XA(7) = 3.0;
  size_observations(P, 1000);
  const ObsArray* all[] = {&P.XA,  &P.YD,  &P.SIGXI, &P.SIGYI, &P.XD,   &P.YIN,
                           &P.SIGXIN, &P.SIGYIN, &P.YCALC, &P.VX, &P.VY, &P.WX,
                           &P.WY,  &P.RATIO, &P.RX,  &P.RY,   &P.XN,   &P.FNX,
                           &P.FNY, &P.FNX2, &P.FNY2, &P.SI,  &P.DI};
  for (const ObsArray* a : all) {
    EXPECT_EQ(a->capacity(), 1000);
    EXPECT_EQ((*a)(1000), 0.0);
  }
  EXPECT_EQ(P.XA(7), 0.0);
  P.N = 5000;
  EXPECT_EQ(obs_count(P), 1000);
  // The list that sizes them is every array of the state.
  EXPECT_EQ(std::size(OBSERVATION_ARRAYS), std::size(all));
  for (const ObsArray* a : all) {
    int listed = 0;
    for (ObsArray Problem::*m : OBSERVATION_ARRAYS) listed += &(P.*m) == a;
    EXPECT_EQ(listed, 1);
  }
}

// A state made for its observations has every array at that capacity
// from the start, all 0, as one sized afterwards has; the rest is the
// default state's.
TEST(SizeObservations, AStateMadeForItsObservationsIsASizedDefaultState) {
  for (int cap : {1, 20, 400}) {
    const Problem made(cap);
    Problem sized;
    size_observations(sized, cap);
    for (ObsArray Problem::*m : OBSERVATION_ARRAYS) {
      EXPECT_EQ((made.*m).capacity(), cap);
      EXPECT_TRUE((made.*m) == (sized.*m));
    }
    EXPECT_EQ(made.N, 0);
    EXPECT_EQ(made.TITLE, sized.TITLE);
    EXPECT_TRUE(made.A == sized.A && made.CORM == sized.CORM);
  }
}

}  // namespace
}  // namespace drelk
