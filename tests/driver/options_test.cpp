// The command line parsed into one Options value: each option's value
// forms, the range of the numeric ones, the figure formats, and the short
// forms of --help and --version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"

namespace drelk {
namespace {

// Pins both ways of giving a value: --threads, --plot and --output-dir take the next argument, the
// others carry theirs after '='. Problems come back as text in the error field, so an empty error
// has to be checked before the other fields mean anything.
TEST(Options, ValuesTakenAsTheNextArgumentOrAfterEquals) {
  // 10000000 is the largest count accepted, and Fig.PNG shows that the ending of a figure name may
  // be in capitals. The first plain word becomes the data file; a second one, ignored.dat, is
  // passed over without an error.
  const Options o = parse_options({"--threads", "8", "--max-observations=10000000", "--json=r.jsonl",
                                   "--plot", "Fig.PNG", "--output-dir", "out", "--models=m.txt",
                                   "--accurate", "--echo", "data.dat", "ignored.dat"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.threads, 8);
  EXPECT_EQ(o.max_observations, 10000000);
  EXPECT_EQ(o.json_file, "r.jsonl");
  EXPECT_EQ(o.plot_file, "Fig.PNG");
  EXPECT_EQ(o.output_dir, "out");
  EXPECT_EQ(o.models_file, "m.txt");
  EXPECT_TRUE(o.accurate);
  EXPECT_TRUE(o.echo);
  EXPECT_EQ(o.data_file, "data.dat");
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.version);
}

// A threads or max_observations of 0 can only mean that the option was not given, since an
// explicit 0 is refused as out of range.
TEST(Options, DefaultsAreTheProgramWithoutOptions) {
  const Options o = parse_options({"data.dat"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(o.max_observations, 0);
  EXPECT_FALSE(o.accurate);
  EXPECT_FALSE(o.echo);
  EXPECT_TRUE(o.json_file.empty() && o.plot_file.empty() && o.output_dir.empty());
  EXPECT_EQ(o.starts, 1);
  EXPECT_EQ(o.seed, 1u);
}

// The upper bounds are themselves accepted, while 10001 and 4294967296 are refused in
// BadValuesAreUsageErrors. The largest seed is 2^32 - 1, which does not fit a signed 32-bit
// integer, hence the unsigned literals.
TEST(Options, StartsAndSeedAtTheirBounds) {
  const Options o = parse_options({"--starts", "10000", "--seed=4294967295"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.starts, 10000);
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_EQ(parse_options({"--starts=1", "--seed", "1"}).starts, 1);
}

TEST(Options, ShortFormsOfHelpAndVersion) {
  EXPECT_TRUE(parse_options({"-h"}).help);
  EXPECT_TRUE(parse_options({"-V"}).version);
  // Any other single-dash word stays a plain argument, as it always was.
  EXPECT_EQ(parse_options({"-x"}).data_file, "-x");
}

TEST(Options, BadValuesAreUsageErrors) {
  // Each row pairs an argument list with the exact message, which quotes the value as typed. 0 and
  // 1025 lie just outside the range; -2 is read as the value of --threads, not as another option;
  // 1e6 is refused although its value would be in range. The twenty-digit count exceeds 64 bits
  // and must be reported, not wrapped. In figs.svg/fit the .svg is not at the end, so it does not
  // count.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--threads", "0"}, "--threads needs a whole number from 1 to 1024, not '0'"},
      {{"--threads=1025"}, "--threads needs a whole number from 1 to 1024, not '1025'"},
      {{"--threads", "-2"}, "--threads needs a whole number from 1 to 1024, not '-2'"},
      {{"--threads"}, "--threads needs a number"},
      {{"--max-observations", "0"},
       "--max-observations needs a whole number from 1 to 10000000, not '0'"},
      {{"--max-observations=10000001"},
       "--max-observations needs a whole number from 1 to 10000000, not '10000001'"},
      {{"--max-observations", "1e6"},
       "--max-observations needs a whole number from 1 to 10000000, not '1e6'"},
      {{"--max-observations", "99999999999999999999"},
       "--max-observations needs a whole number from 1 to 10000000, not '99999999999999999999'"},
      {{"--plot", "fig.gif"}, "--plot needs a file name ending in .svg, .png or .pdf, not 'fig.gif'"},
      {{"--plot", "figs.svg/fit"},
       "--plot needs a file name ending in .svg, .png or .pdf, not 'figs.svg/fit'"},
      {{"--plot"}, "--plot needs a file name"},
      {{"--output-dir"}, "--output-dir needs a folder name"},
      {{"--verbose=1"}, "unknown option '--verbose=1'"},
      {{"--starts", "0"}, "--starts needs a whole number from 1 to 10000, not '0'"},
      {{"--starts=10001"}, "--starts needs a whole number from 1 to 10000, not '10001'"},
      {{"--starts", "8.5"}, "--starts needs a whole number from 1 to 10000, not '8.5'"},
      {{"--starts"}, "--starts needs a number"},
      {{"--seed", "0"}, "--seed needs a whole number from 1 to 4294967295, not '0'"},
      {{"--seed=4294967296"}, "--seed needs a whole number from 1 to 4294967295, not '4294967296'"},
      {{"--seed"}, "--seed needs a number"},
  };
  // No row has an empty argument list, so args[0] is valid; it names the option in a failure, and
  // the loop goes on to the remaining rows.
  for (const auto& [args, message] : cases) EXPECT_EQ(parse_options(args).error, message) << args[0];
}

TEST(Options, FigureOptions) {
  // The range takes exponent notation, unlike the whole-number options, and its lower end of 0.5
  // is above 0 as --log-x requires.
  const Options o = parse_options({"--plot", "f.svg", "--xlabel", "t (ms)", "--ylabel=rate",
                                   "--title=", "--log-x", "--log-y", "--residuals", "composite",
                                   "--band=prediction", "--x-range", "0.5,1e3",
                                   "--plot-size", "3.5,2.6", "--font-scale", "1.25", "d.dat"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.xlabel, "t (ms)");
  EXPECT_EQ(o.ylabel, "rate");
  // have_title tells a title deliberately set to nothing by --title= from no title option at all;
  // the empty string alone could not.
  EXPECT_TRUE(o.have_title);
  EXPECT_EQ(o.title, "");
  EXPECT_TRUE(o.figure.log_x && o.figure.log_y);
  EXPECT_EQ(o.figure.residuals, results::ResidualPanel::Composite);
  EXPECT_EQ(o.figure.band, results::BandKind::Prediction);
  EXPECT_TRUE(o.figure.have_x_range);
  EXPECT_EQ(o.figure.x_lo, 0.5);
  EXPECT_EQ(o.figure.x_hi, 1000.0);
  EXPECT_EQ(o.figure.width_in, 3.5);
  // 2.6 has no exact binary form, so this equality needs the text to be converted to the same
  // nearest double as the literal.
  EXPECT_EQ(o.figure.height_in, 2.6);
  EXPECT_EQ(o.figure.font_scale, 1.25);
  // Without them: the figure of a plain --plot.
  const Options d = parse_options({"--plot", "f.svg"});
  EXPECT_FALSE(d.have_title || d.figure.log_x || d.figure.log_y || d.figure.have_x_range);
  EXPECT_EQ(d.figure.residuals, results::ResidualPanel::Standardised);
  EXPECT_EQ(d.figure.band, results::BandKind::Confidence);
  // A width of 0 lies outside the accepted 1 to 50 inches, so it can stand for no size given.
  EXPECT_EQ(d.figure.width_in, 0.0);
  EXPECT_EQ(d.figure.font_scale, 1.0);
}

TEST(Options, BadFigureOptionsAreUsageErrors) {
  // The first two rows show that figure options depend on --plot, and that --json does not replace
  // it. The nan row matters because comparisons with NaN are false, so a test for LO at or above
  // HI alone would let it through. The range 0,10 is in order and fails only together with
  // --log-x, as 0 has no logarithm.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--log-x"}, "--log-x changes the figures of --plot; give --plot FILE too"},
      {{"--json", "f.jsonl", "--xlabel", "t"},
       "--xlabel changes the figures of --plot; give --plot FILE too"},
      {{"--plot", "f.svg", "--band", "wide"},
       "--band needs none, confidence or prediction, not 'wide'"},
      {{"--plot", "f.svg", "--residuals=raw"},
       "--residuals needs standardised or composite, not 'raw'"},
      {{"--plot", "f.svg", "--x-range", "5,1"},
       "--x-range needs two numbers LO,HI with LO below HI, not '5,1'"},
      {{"--plot", "f.svg", "--x-range", "0,nan"},
       "--x-range needs two numbers LO,HI with LO below HI, not '0,nan'"},
      {{"--plot", "f.svg", "--x-range", "3"},
       "--x-range needs two numbers LO,HI with LO below HI, not '3'"},
      {{"--plot", "f.svg", "--log-x", "--x-range", "0,10"},
       "--x-range on a logarithmic x axis (--log-x) needs LO above 0"},
      {{"--plot", "f.svg", "--plot-size", "0.5,2"},
       "--plot-size needs a width and a height in inches W,H, each from 1 to 50, not '0.5,2'"},
      {{"--plot", "f.svg", "--plot-size", "4x3"},
       "--plot-size needs a width and a height in inches W,H, each from 1 to 50, not '4x3'"},
      {{"--plot", "f.svg", "--font-scale", "5"}, "--font-scale needs a number from 0.25 to 4, not '5'"},
      {{"--plot", "f.svg", "--font-scale"}, "--font-scale needs a value"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(parse_options(args).error, message) << args[0];
}

TEST(Options, TrustRegionIsAFlagNamedInTheHelp) {
  EXPECT_FALSE(parse_options({"data.dat"}).trust_region);
  const Options o = parse_options({"--trust-region", "data.dat"});
  EXPECT_TRUE(o.trust_region);
  // The flag must not swallow the word after it, which is still the data file.
  EXPECT_EQ(o.data_file, "data.dat");
  EXPECT_TRUE(o.error.empty());
  // The two spaces on either side match the option's own entry in the help, not a mention of it
  // within a sentence.
  EXPECT_NE(std::string(USAGE_TEXT).find("  --trust-region  "), std::string::npos);
  // It takes no value: a value after '=' is an unknown option.
  EXPECT_FALSE(parse_options({"--trust-region=1"}).error.empty());
}

}  // namespace
}  // namespace drelk
