// Record layouts: parsing, the exponent and integer fields, reversion, the
// early stop and the slashes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records/io.h"

namespace drelk {
namespace {

// A sink that copies what the renderer hands it, so that a test can compare the complete output,
// record by record and in order, after the render call has returned.
struct Collect : RecordSink {
  // An empty record is stored as an empty string, which keeps it distinct from no record at all;
  // the slash tests depend on that difference.
  std::vector<std::string> recs;
  // The view is copied into a string of its own here, because nothing promises that the characters
  // stay valid once this call returns.
  void record(std::string_view r) override { recs.emplace_back(r); }
};

// Parses the layout and renders it in one step, with a fresh sink for each call. Exceptions pass
// straight through to the caller, so the error tests can use this helper to check values of the
// wrong kind.
std::vector<std::string> render(std::string_view layout, std::span<const Value> values) {
  Collect c;
  Layout(layout).render(values, c);
  return c.recs;
}
// Lets a test write its values in braces, including {} for no values. The array behind the braces
// lives until the full expression of the call ends, so the span made from it stays valid
// throughout the rendering.
std::vector<std::string> render(std::string_view layout, std::initializer_list<Value> values) {
  return render(layout, std::span<const Value>(values.begin(), values.size()));
}
using Recs = std::vector<std::string>;

// Infinity is written in the longest spelling that fits the field: -Infinity takes 9 characters
// and fits E9.2, E8.2 falls back to -Inf, and E3.1 is too narrow even for that and gives
// asterisks.
const double kInf = std::numeric_limits<double>::infinity();
// NaN takes three characters, so a field of width 2 is filled with asterisks just as for a number
// that is too wide.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LayoutExamples, LambdaRecordKeepsAllFiveBlanks) {
  // 5X gives the five blanks in front of the text. The number 5.0000E-01 takes 10 of its 13
  // columns, which leaves three more blanks after the equals sign.
  EXPECT_EQ(render("(5X,'LAMBDA =',1P,E13.4)", {0.5}), Recs{"     LAMBDA =   5.0000E-01"});
}

TEST(LayoutExamples, ExponentFormWithAndWithoutScaleFactor) {
  // Without a scale factor the digits begin right after the point and no leading zero is written:
  // 12.36 is .1236 times 10 to the power 2, nine characters set to the right in 13 columns.
  EXPECT_EQ(render("(E13.4)", {12.36}), Recs{"    .1236E+02"});
  // 1P moves one digit in front of the point and lowers the exponent by one, while the three
  // decimals stay, so four digits are shown instead of three. The unused repeats of 5E11.3 add
  // nothing to the record.
  EXPECT_EQ(render("(1P,5E11.3)", {12.36}), Recs{"  1.236E+01"});
  EXPECT_EQ(render("(1P,4D17.9)", {1.5E-4}), Recs{"  1.500000000D-04"});
  // An exponent of three digits takes the place of the letter E, so 1.236+105 is as wide as
  // 1.236E+01 and columns stay aligned.
  EXPECT_EQ(render("(1P,5E11.3)", {1.236E+105}), Recs{"  1.236+105"});
}

TEST(LayoutExamples, MenuAnswerRecord) {
  EXPECT_EQ(render("(2X,'MENU 1: DEFAULT CHOICE =',I3)", {4}),
            Recs{"  MENU 1: DEFAULT CHOICE =  4"});
}

// The first slash closes a record that is still empty, and the second ends the title. Ten values
// then fill the group in rows of 4, 4 and 2; each return to the group applies its 2X again, so all
// rows are indented alike.
TEST(LayoutExamples, ParameterValuesRevertToTheGroupInRowsOfFour) {
  ValueList<> v;
  // The cast matters: an exponent field refuses an integer value instead of converting it.
  for (int k = 1; k <= 10; ++k) v << static_cast<double>(k);
  // The extra parentheses around Recs{...} are needed wherever the list has more than one entry,
  // since the preprocessor would otherwise split the macro argument at the commas between the
  // braces.
  EXPECT_EQ(render("(/5X,'PARAMETER VALUES'/(2X,1P,4D17.9))", v),
            (Recs{"", "     PARAMETER VALUES",
                  "    1.000000000D+00  2.000000000D+00  3.000000000D+00  4.000000000D+00",
                  "    5.000000000D+00  6.000000000D+00  7.000000000D+00  8.000000000D+00",
                  "    9.000000000D+00  1.000000000D+01"}));
}

// With no inner group, the output goes back to the start of the layout and repeats 5X too. Seven
// values give rows of 5 and 2, each beginning with 5 blanks plus the 3 that pad 1.0000E+00 to 13
// columns.
TEST(LayoutExamples, SevenValuesInFiveColumnsRevertToTheStart) {
  ValueList<> v;
  for (int k = 1; k <= 7; ++k) v << static_cast<double>(k);
  EXPECT_EQ(render("(5X,1P,5E13.4)", v),
            (Recs{"        1.0000E+00   2.0000E+00   3.0000E+00   4.0000E+00   5.0000E+00",
                  "        6.0000E+00   7.0000E+00"}));
}

TEST(LayoutExamples, EarlyStopLeavesOutTheTextsAfterTheMissingValue) {
  // Rendering runs on after the last value until it meets a descriptor that needs another one. The
  // 7 fills the first I3, ' B =' is still written, and the second I3 stops the record before '
  // END'.
  EXPECT_EQ(render("(2X,'A =',I3,' B =',I3,' END')", {7}), Recs{"  A =  7 B ="});
  EXPECT_EQ(render("(2X,'A =',I3,' B =',I3,' END')", {}), Recs{"  A ="});
  // A later record of the layout is never started.
  EXPECT_EQ(render("(/5X,'S(X) =',1P,D17.7/5X,'S(Y) =',D17.7/5X,'S(X) + S(Y) = ',D20.11/)", {2.0}),
            (Recs{"", "     S(X) =    2.0000000D+00", "     S(Y) ="}));
}

TEST(LayoutExamples, ScaleFactorStaysInForceAfterReversion) {
  // The group holds no 1P of its own: the reverted records still use it.
  EXPECT_EQ(render("(1X,1P,E11.3,(E11.3))", {12.36, 12.36, 12.36}),
            (Recs{"   1.236E+01  1.236E+01", "  1.236E+01"}));
  // 0P switches it off again.
  EXPECT_EQ(render("(1P,E11.3,0P,E11.3)", {12.36, 12.36}), Recs{"  1.236E+01   .124E+02"});
}

TEST(LayoutExamples, TooWideValuesFillTheFieldWithAsterisks) {
  // 1234 and -100 both need four columns and turn into three asterisks each, while -99 just fits.
  // An overflow affects its own field and leaves the following columns in place.
  EXPECT_EQ(render("(I3,I3,I3)", {1234, -100, -99}), Recs{"******-99"});
  // The minus sign counts towards the width: -1.236E+05 has 10 characters, so it fails in 9
  // columns and fits exactly in 10.
  EXPECT_EQ(render("(1P,E9.3)", {-1.236E+05}), Recs{"*********"});
  EXPECT_EQ(render("(1P,E10.3)", {-1.236E+05}), Recs{"-1.236E+05"});
  // Dropping the letter for the large exponent does not save the field, as -1.236+105 still has 10
  // characters.
  EXPECT_EQ(render("(1P,E9.3)", {-1.236E+105}), Recs{"*********"});
}

// One field per row: layout, value, the field as it must appear.
struct FieldCase {
  // Each row's layout holds one value descriptor, with a 1P in front where the scaled form is
  // meant. For texts, A3 keeps the leftmost three characters, A6 pads on the left, and a bare A
  // takes the length of the text.
  const char* layout;
  Value value;
  // Compared including the padding blanks, so its length must equal the field width of the layout.
  const char* field;
};

// Has no state of its own; it binds the rows of the table below to the one test body, so a new
// case needs just a new row.
class FieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldTable, RendersTheField) {
  const FieldCase& c = GetParam();
  // One value for one descriptor uses up the input, so exactly one record is expected. The layout
  // is streamed in to identify the failing row.
  EXPECT_EQ(render(c.layout, {c.value}), Recs{c.field}) << c.layout;
}

// Rounding can change the exponent and with it the form of the field. 9.99996 with four decimals
// becomes 10.0000 and is written 1.0000E+01; 9.9996E+99 rises to exponent 100 and loses its
// letter, whereas 9.9996E-100 rises to -99 and gets the letter back. Zero is shown with exponent
// 00, and negative zero without its sign. The 32-bit minimum needs 11 columns, so I10 overflows
// although it holds the maximum.
INSTANTIATE_TEST_SUITE_P(
    HardCases, FieldTable,
    ::testing::Values(
        // rounding to nearest, carrying into the exponent
        FieldCase{"(1P,E11.4)", 9.99996, " 1.0000E+01"},
        FieldCase{"(1P,E11.4)", 9.99994, " 9.9999E+00"},
        FieldCase{"(1P,E11.4)", 9.99995, " 1.0000E+01"},
        FieldCase{"(E10.4)", 9.99995, " .1000E+02"},
        FieldCase{"(E10.4)", 0.999996, " .1000E+01"},
        FieldCase{"(E10.4)", 0.123456, " .1235E+00"},
        FieldCase{"(1P,E10.3)", 9.9996E+99, " 1.000+100"},
        FieldCase{"(1P,E10.3)", 9.9994E+99, " 9.999E+99"},
        FieldCase{"(1P,E10.3)", 9.9996E-100, " 1.000E-99"},
        // zero and negative zero
        FieldCase{"(E10.3)", 0.0, "  .000E+00"},
        FieldCase{"(1P,E10.3)", 0.0, " 0.000E+00"},
        FieldCase{"(1P,E10.3)", -0.0, " 0.000E+00"},
        FieldCase{"(1P,D10.3)", 0.0, " 0.000D+00"},
        // negatives
        FieldCase{"(E13.4)", -12.36, "   -.1236E+02"},
        FieldCase{"(1P,E11.3)", -12.36, " -1.236E+01"},
        FieldCase{"(1P,D12.3)", -1.5E-4, "  -1.500D-04"},
        // three exponent digits, down to the smallest subnormal
        FieldCase{"(1P,E11.3)", 1.236E-100, "  1.236-100"},
        FieldCase{"(1P,E11.3)", 1.7976931348623157E+308, "  1.798+308"},
        FieldCase{"(1P,E11.3)", 4.9406564584124654E-324, "  4.941-324"},
        FieldCase{"(E11.3)", 4.9406564584124654E-324, "   .494-323"},
        FieldCase{"(1P,E11.3)", 2.2250738585072014E-308, "  2.225-308"},
        // non-finite values
        FieldCase{"(E13.4)", kNaN, "          NaN"},
        FieldCase{"(E13.4)", kInf, "     Infinity"},
        FieldCase{"(E9.2)", -kInf, "-Infinity"},
        FieldCase{"(E8.2)", -kInf, "    -Inf"},
        FieldCase{"(E5.1)", kInf, "  Inf"},
        FieldCase{"(E3.1)", kInf, "Inf"},
        FieldCase{"(E2.1)", kNaN, "**"},
        FieldCase{"(E3.1)", -kInf, "***"},
        // integers
        FieldCase{"(I5)", -42, "  -42"},
        FieldCase{"(I1)", 0, "0"},
        FieldCase{"(I11)", std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        FieldCase{"(I10)", std::numeric_limits<std::int32_t>::min(), "**********"},
        FieldCase{"(I10)", std::numeric_limits<std::int32_t>::max(), "2147483647"},
        // texts
        FieldCase{"(A3)", "ABCDE", "ABC"},
        FieldCase{"(A6)", "AB", "    AB"},
        FieldCase{"(A2)", "AB", "AB"},
        FieldCase{"(A)", "free length", "free length"}));

TEST(LayoutReversion, WithoutAGroupEveryRecordRestartsTheLayout) {
  // Reversion happens when a value is left over, not merely because the layout has ended; the
  // third value therefore is not followed by an empty fourth record.
  EXPECT_EQ(render("(1X,I2)", {1, 2, 3}), (Recs{"  1", "  2", "  3"}));
}

TEST(LayoutReversion, GoesToTheLastTopLevelGroupWithItsRepeatCount) {
  EXPECT_EQ(render("(' H',(I3))", {1, 2, 3}), (Recs{" H  1", "  2", "  3"}));
  // Of the two groups (I3) and (I4), the later one is the target, so 4 and 5 are printed four
  // columns wide and the 'A' does not come back.
  EXPECT_EQ(render("(I2,(I3),'A',(I4))", {1, 2, 3, 4, 5}), (Recs{" 1  2A   3", "   4", "   5"}));
  // The group returns with its count of 2, and the text behind it is written again: 3 and 4 give a
  // full record ending in E. After the 5 the dash still appears, then the repeated I2 finds no
  // value and stops before the E.
  EXPECT_EQ(render("('X',2(I2,'-'),'E')", {1, 2, 3, 4, 5}),
            (Recs{"X 1- 2-E", " 3- 4-E", " 5-"}));
  // A nested group is not a target: the whole top-level group repeats.
  EXPECT_EQ(render("(I1,2(I1,(I1)))", {1, 2, 3, 4, 5, 6, 7}), (Recs{"12345", "67"}));
}

TEST(LayoutReversion, NoValueDescriptorsToRevertToEndsTheOutput) {
  // The leftover values cannot be consumed by any further pass, so rendering has to end here;
  // going back again would repeat the text without end.
  EXPECT_EQ(render("(' HELLO')", {1, 2, 3}), Recs{" HELLO"});
  // What counts is the part that would be repeated, not the whole layout: I2 takes the 1, but the
  // group (' X') takes no values, so the 2 is dropped.
  EXPECT_EQ(render("(I2,(' X'))", {1, 2}), Recs{" 1 X"});
}

TEST(LayoutSlashes, ConsecutiveSlashesGiveEmptyRecordsBetween) {
  // The leading slash closes an empty record and the trailing one opens another that is delivered
  // empty. A78 sets the five letters to the right, after 73 blanks.
  EXPECT_EQ(render("(/2X,A78/)", {"TITLE"}), (Recs{"", "  " + std::string(73, ' ') + "TITLE", ""}));
  EXPECT_EQ(render("(I1/I1)", {1, 2}), (Recs{"1", "2"}));
  EXPECT_EQ(render("(I1//I1)", {1, 2}), (Recs{"1", "", "2"}));
  // Between two fields, n slashes leave n - 1 empty records, here two for three slashes.
  EXPECT_EQ(render("(I1///I1)", {1, 2}), (Recs{"1", "", "", "2"}));
  // A lone slash separates two records with nothing in either, so the result is two empty records,
  // not one.
  EXPECT_EQ(render("(/)", {}), (Recs{"", ""}));
  EXPECT_EQ(render("(//10X,'*')", {}), (Recs{"", "", "          *"}));
  // Slashes behind the last value are still carried out, because the early stop happens at a
  // descriptor that lacks a value and not when the values run out.
  EXPECT_EQ(render("(10X,1P,3E15.4//)", {1.0, 2.0, 3.0}),
            (Recs{"               1.0000E+00     2.0000E+00     3.0000E+00", "", ""}));
}

TEST(LayoutTexts, QuotesTabsAndSpacesInsideTexts) {
  // A doubled quote inside a text stands for one quote character and does not end the text.
  EXPECT_EQ(render("('IT''S',I2)", {5}), Recs{"IT'S 5"});
  // The outer two quotes delimit the text and the inner pair gives the single quote.
  EXPECT_EQ(render("('''')", {}), Recs{"'"});
  // Commas, parentheses, slashes and tabs have no layout meaning between quotes, so the parser
  // must not split or count them there.
  EXPECT_EQ(render("('A\tB, (C)/D')", {}), Recs{"A\tB, (C)/D"});
  EXPECT_EQ(render("('say \"hi\"','  ')", {}), Recs{"say \"hi\"  "});
  EXPECT_EQ(render("(\"double\")", {}), Recs{"double"});
  // Blanks between descriptors are ignored: 2X and I3 give two plus two blanks before the 7.
  EXPECT_EQ(render("( 2X , I3 )", {7}), Recs{"    7"});
}

TEST(LayoutRecords, RepeatedIntegersAndLongRecords) {
  EXPECT_EQ(render("(5X,10I4)", {1, 2, 3}), Recs{"        1   2   3"});
  // An empty text is still a value: A4 writes four blanks and no early stop occurs. The record is
  // 607 characters long and must be neither cut nor stripped of its trailing blanks.
  EXPECT_EQ(render("(600X,'END',A4)", {std::string_view{}}), Recs{std::string(600, ' ') + "END    "});
}

TEST(LayoutErrors, UnknownLayoutsAreRefused) {
  // The list covers missing, unclosed and surplus parentheses, an unclosed text, unknown letters,
  // missing or zero widths, a zero repeat count, a count in front of a bare text, a negative skip,
  // and characters after the closing parenthesis.
  for (const char* bad : {"", "5X,'A'", "(5X,'A'", "(5X,'A)", "(5Q)", "(E10)", "(E10.)", "(I)",
                          "(I0)", "(5X,'A'))", "(0(I3))", "(3('A')", "(F10.3)", "(2'A')",
                          "(-1X)", "(1P", "(5X) junk"}) {
    // The braces are essential: Layout(bad); as a statement would declare a new variable called
    // bad rather than parse the text. The refusal must come from the constructor, before anything
    // is rendered.
    EXPECT_THROW(Layout{bad}, std::invalid_argument) << bad;
  }
}

TEST(LayoutErrors, ValueOfTheWrongKindIsRefused) {
  EXPECT_THROW(render("(I3)", {1.5}), std::invalid_argument);
  EXPECT_THROW(render("(E10.3)", {1}), std::invalid_argument);
  EXPECT_THROW(render("(A5)", {3}), std::invalid_argument);
  EXPECT_THROW(render("(I3)", {"text"}), std::invalid_argument);
}

TEST(LayoutMove, AMovedLayoutStillRenders) {
  Layout a("(I3)");
  // Just the target of the move is used from here on; it must hold all that rendering needs, with
  // no tie to the state left in the source.
  Layout b = std::move(a);
  Collect c;
  const Value v[] = {Value(12)};
  b.render(v, c);
  EXPECT_EQ(c.recs, Recs{" 12"});
}

// Every record layout the program prints with must parse and render
// without values (the early stop).
TEST(LayoutCatalogue, EveryLayoutOfTheProgramParses) {
  // Raw strings let the layouts stand without escapes, and the lay delimiter means that a string
  // ends solely at its closing mark, whatever parentheses and quotes the layout contains.
  static const char* const kLayouts[] = {
    R"lay(('   * * * * * * :    X,Y POINTS'/'   O O O O O O :    X, OVERLAPPING Y VALUES'/'   XMIN=',1P,D9.2,3X,'XMAX=',1P,D9.2))lay",
    R"lay(('   YMIN=',1P,D9.2,3X,'YMAX=',1P,D9.2))lay",
    R"lay(('   YRANGE/XRANGE=',1P,D9.2))lay",
    R"lay((/))lay",
    R"lay((//10X,'******  DEMING SOLUTION ******'))lay",
    R"lay((//5X,'ITERATION COUNT HAS REACHED MAXIMUM ALLOWED'/5X,'AUTOMATIC BRANCH TO FINAL PRINTOUT'//))lay",
    R"lay((//5X,'PARAMETER CORRELATION MATRIX'))lay",
    R"lay((//5X,'RELATIVE STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,4E17.5)))lay",
    R"lay((//5X,'STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,4E17.5)))lay",
    R"lay((/10X,' *** GENERAL METHOD SOLUTION ***'))lay",
    R"lay((/10X,'** ITERATIVE RE-WEIGHTING SOLUTION **'))lay",
    R"lay((/10X,'****** END OF DEMING ITERATIONS ******'/))lay",
    R"lay((/10X,'*******  GM SOLUTION  *******'/))lay",
    R"lay((/10X,'*******  PW SOLUTION  *******'/))lay",
    R"lay((/10X,'ERROR IN DERXE'))lay",
    R"lay((/10X,'MEANS OF WEIGHTED X,Y, AND COMPOSITE RESIDUALS'))lay",
    R"lay((/14X,'GENERAL METHOD STEPS:'))lay",
    R"lay((/15X,'DRELK PROGRAM V.1.0'//2X,A78//5X,'NUMBER OF OBSERVATIONS =',I5,3X,'NUMBER OF PARAMETERS =',I4/5X,'NUMBER OF FIXED PARAMETERS =',I4/5X,'FUNCTION CHOICE NUMBER =',I4/))lay",
    R"lay((/2X,A78))lay",
    R"lay((/2X,A78/))lay",
    R"lay((/3X,'REL. CHANGE IN S',13X,'S',14X,'RWT-IT  MAIN-IT'))lay",
    R"lay((/4X,' *-*-*-*-*-*-*-*-* '))lay",
    R"lay((/5X,'!  ITERATIVE RE-WEIGHING DID NOT CON                VERGE IN',I3,2X,'ITERATIONS !'/))lay",
    R"lay((/5X,'I',8X,'RX',13X,'RY',14X,'FNX',12X,'FNY'/))lay",
    R"lay((/5X,'I',8X,'SY',13X,'y',14X,'Y',12X,'SI'/))lay",
    R"lay((/5X,'ITERATION NUMBER ',I3/))lay",
    R"lay((/5X,'LAMBDA =',1P,E13.4))lay",
    R"lay((/5X,'NOTE:'))lay",
    R"lay((/5X,'PARAMETER VALUES'/(2X,1P,2D18.9)))lay",
    R"lay((/5X,'PARAMETER VALUES'/(2X,1P,4D17.9)))lay",
    R"lay((/5X,'RELATIVE STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,2D14.5)))lay",
    R"lay((/5X,'S(X) =',1P,D17.7/5X,'S(Y) =',D17.7/5X,'S(X) + S(Y) = ',D20.11/))lay",
    R"lay((/5X,'S(X) =',1P,D17.7/5X,'S(Y) =',D17.7/5X,'S(Y) + S(X) = ',D20.11/))lay",
    R"lay((/5X,'STANDARD DEVIATION OF FIT, SF =',1P,E14.5/))lay",
    R"lay((/5X,'STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,2D14.5)))lay",
    R"lay((/5X,'STDEV OF X PART =',1P,E11.3,5X,'STDEV OF Y PART =',1P,E11.3))lay",
    R"lay((/5X,'WEIGHTED SUM OF SQUARES, S =',1P,E17.7))lay",
    R"lay((/6X,'****** DEMING STEPS ******'))lay",
    R"lay((10X,'IT. # =',I5,5X,'S =',1P,D14.5))lay",
    R"lay((10X,'MEANS OF UNWEIGHTED X AND Y RESIDUALS'))lay",
    R"lay((10X,1P,3E15.4//))lay",
    R"lay((12X,'X',14X,'SIG(X)',10X,'YCALC',11X,'SIG(Y)'))lay",
    R"lay((1X,I5,1P,4E15.5))lay",
    R"lay((2X,'IDWM LAMBDA =',1P,E13.4))lay",
    R"lay((2X,'LAMBDA =',1P,D14.5,5X,'SUM OF SQUARES =',1P,D18.9))lay",
    R"lay((2X,'MENU 1: DEFAULT CHOICE =',I3))lay",
    R"lay((2X,'MENU 1B: PRINT CHOICE =',I3))lay",
    R"lay((2X,'MENU 2: INPUT CHOICE =',I3))lay",
    R"lay((2X,'MENU 3:  WEIGHTING CHOICE =',I3))lay",
    R"lay((2X,'MENU 4:  SIGX =',1P,E14.4,5X,'SIGY =',1P,E14.4))lay",
    R"lay((2X,'MENU 4:  SOLUTION CHOICE =',I3))lay",
    R"lay((2X,'PX =',1P,E12.3,2X,'XIX =',1P,E12.3,2X,'PY =',1P,E12.3,2X,'XIY =',1P,E12.3))lay",
    R"lay((2X,1P,D14.4,7X,1P,D20.12,3X,I5,3X,I5))lay",
    R"lay((3X,'*** RESIDUAL PLOT CHOICE NO.',I3,' ***'))lay",
    R"lay((3X,'@@  MENU #1:  DEFAULT CHOICES  @@'/5X,'1:  ACCEPT ALL DEFAULTS AND CONTINUE; MIN OUTPUT; ST.-LINE FIT'/5X,'2:  CHANGE CONVERGENCE CHOICES'/5X,'3:  CHANGE PRINTING CHOICES'/5X,'4:  CONTINUE TO MENU #2 - SET INPUT VALUES'/))lay",
    R"lay((3X,'DETERMINE FORM OF GENERAL ITERATIVE WEIGHTING; LET Q = X OR Y'/3X,'THEN FOR EACH POINT: WGTQ = 1/[UQ*UQ + PQ*{|Q|**(2*XIQ)}]'/))lay",
    R"lay((3X,'ENTER 1 TO TURN ON; 0 TO TURN OFF'))lay",
    R"lay((3X,'ENTER ADDITIVE ERROR TERMS UX AND UY'))lay",
    R"lay((3X,'ENTER CONSTANT PX; ENTER CONSTANT PY'))lay",
    R"lay((3X,'ENTER CONSTANT SIGX; ENTER CONSTANT SIGY'))lay",
    R"lay((3X,'ENTER INDICES OF NOUT FIXED PARAMETERS'))lay",
    R"lay((3X,'ENTER NEW VALUE OF NOUT'))lay",
    R"lay((3X,'ENTER NUMBER TO MATCH INPUT DATA TYPE'/5X,'1:  2 COLUMNS: X-COLUMN  Y-COLUMN (ALL STANDARD DEVIATIONS WILL BE SET TO 1)',4X,'2:  4 COLUMNS: X-COL  SIG(X)   Y-COL SIG(Y)'/5X,'3:  2 COLUMNS: X FOLLOWED BY SIG(X); Y FOLLOWED BY SIG(Y)'/5X,'4:  2 COLUMNS: X FOLLOWED BY WT(X); Y FOLLOWED BY WT(Y)'/))lay",
    R"lay((3X,'ENTER |X| POWER EXPONENT, XIX; ENTER |Y| POWER EXPONENT, XIY'))lay",
    R"lay((3X,'MAKE SURE THAT THERE ARE NP INITIAL VALUES SPECIFIED'/5X,'ENTER NEW NP VALUE (< 11)'))lay",
    R"lay((3X,'MENU #1A: CHANGE CONVERGENCE CHOICES'/5X,'1:  RESET MAX # DEMING ITERATIONS, MAXD'/5X,'2:  RESET MAX # GENERAL ITERATIONS, MAXG'/5X,'3:  RESET DEMING PARAMETERS CONV. LIMIT, EPS'/5X,'4:  RESET GEN. PARAMETERS CONV. LIMIT, EPS1'/5X,'5:  TURN ON/OFF LEVENBERG-MARQUARDT CONVERGENCE METHOD'/5X,'6:  RESET CONVERGENCE FACTOR, G'/5X,'7:  RESET RELATIVE INCREMENT FOR DERIVATIVES, FAC'/5X,'8:  RESET DERIVATIVE CONV. LIMIT, EPS2'/5X,'9:  RESET CONV. LIMIT FOR SUM-OF-SQUARES, EPS3'/5X,'10:  RESET ALL DEFAULTS IN 1A TO ORIGINAL VALUES'/5X,'11:  RETURN TO DEFAULT MENU 1'/))lay",
    R"lay((3X,'MENU #1B: CHANGE SOME PRINT/SCREEN CHOICES'/5X,'1:  PRINT DATA AND INTERMEDIATE PARAMETER VALUES'/5X,'2:  TURN ON DEMING PRINTING'/5X,'3:  NO DEMING CALCULATIONS (NOT RECOMMENDED)'/5X,'4:  TURN ON PRINTING AT EACH ITERATION'/5X,'5:  RESET ALL DEFAULTS IN 1B TO THEIR ORIGINAL VALUES'/5X,'6:  RETURN TO DEFAULT MENU 1'/))lay",
    R"lay((3X,'MENU #2: CHANGE SOME INPUT VALUES'/5X,'1:  SELECT/CHANGE FITTING FUNCTION NUMBER, NF (DEF=1)'/5X,'2:  SELECT/CHANGE TOTAL NUMBER OF PARAMETERS, NP (DEF=2)'/5X,'3:  SELECT/CHANGE NUMBER OF FIXED PARAMETERS, NOUT (DEF=0)'/5X,'4:  SELECT/CHANGE ALL NP INITIAL PARAMETER VALUES'/5X,'5:  LIST INPUTS AND CONTINUE TO WEIGHTING MENU #3'/))lay",
    R"lay((3X,'MENU #3: SELECT NEW WEIGHTING'/5X,'0:  RESET X-Y DATA TO INPUT VALUES AND RETURN TO THIS MENU'/5X,'1:  RETURN TO DEFAULT MENU #1'//5X,'2:  USE LAST CURRENT VALUES FOR FIT'/5X,'3:  ALL SIG(X) CONSTANT; ALL SIG(Y) CONSTANT: SIGX,SIGY'/5X,'4:  RATIO OF VARIABLE X AND Y SIGMAS CONSTANT: IDWMC'/5X,'5:  GENERAL WEIGHTING CHOICES FOR X AND Y'/5X,'6:  EXIT PROGRAM'))lay",
    R"lay((3X,'MENU #5: AFTER-FIT CHOICES'/5X,'1:  RETURN TO MENU #1: DEFAULT CHOICES'/5X,'2:  RETURN TO MENU #2: INPUT CHOICES'/5X,'3:  RETURN TO MENU #3: WEIGHT CHOICES'//5X,'4:  PLOT RESIDUALS ON SCREEN AND IN DRKOUTR; RTRN TO MENU'/5X,'5:  SHOW RESIDUAL-RELATED QUANTITIES; RETURN TO MENU'/5X,'6:  MAKE OR ADD TO RESIDUALS FILE(DRKOUTT); RETURN TO MENU'/5X,'7:  MAKE OR ADD TO OUTPUT FILE (DRKOUTF); RETURN TO MENU'/5X,'8:  EXIT FROM PROGRAM'/))lay",
    R"lay((3X,'MENU 4: ENTER NUMBER TO SELECT SOLUTION METHOD'/5X,'1:  STRAIGHT-LINE FIT: PW AND GM ONLY (NF=1,NP<3)'/5X,'2:  DEMING AND GENERALIZED LEAST SQUARES (GLS) METHODS'/5X,'3:  COMBINATION OF CHOICES 1 AND 2 (NF=1,NP<3)'/))lay",
    R"lay((3X,'NOW MAXD=MAXDO/G AND MAXG=MAXGO/G'/))lay",
    R"lay((3X,'PRODUCE VARIOUS RESIDUAL ROUGH PLOTS'/3X,'USE POSITIVE VALUES FOR SCREEN-ONLY PLOTTING'/3X,'* USE NEG. VALUES FOR SCREEN AND FILE (DRKOUTR) OUTPUT * '/3X,'DEPENDING ON WEIGHTING CHOICES, NOT ALL PLOT CHOICES BELOW'/13X,'ARE ALWAYS OPERATIVE'//5X,'1:  X-RESIDUALS (RX) VS X'/5X,'2:  Y-RESIDUALS (RY) VS YCALC'/5X,'3:  Y-RESIDUALS VS X-RESIDUALS'/5X,'4:  WEIGHTED X-RESIDUALS (FNX) VS X'/5X,'5:  WEIGHTED Y-RESIDUALS (FNY) VS YCALC'/5X,'6:  WEIGHTED Y-RESIDUALS VS WEIGHTED X-RESIDUALS'/5X,'7:  WEIGHTED COMPOSITE RESIDUALS VS X'/5X,'8:  RETURN TO MENU 5'/))lay",
    R"lay((3X,'RESET CONV. LMT FOR SUM-OF-SQUARES, EPS3 (DEF=1.D-10)'))lay",
    R"lay((3X,'RESET CONVERGENCE FACTOR G (DEF=1; 0<G<1.5)'))lay",
    R"lay((3X,'RESET DEMING PARAMETERS CONVERGENCE LIMIT (DEF=1.D-6)'))lay",
    R"lay((3X,'RESET DERIVATIVE CONV. LIMIT, EPS2 (DEF=1.D-9)'))lay",
    R"lay((3X,'RESET GENERAL PARAMETERS CONVERG. LIMIT (DEF=1.D-8)'))lay",
    R"lay((3X,'RESET MAX # OF DEMING ITERATIONS (DEF=10)'))lay",
    R"lay((3X,'RESET MAX # OF GENERAL ITERATIONS (DEF=36)'))lay",
    R"lay((3X,'RESET REL. INCREMENT FOR DERIVATIVES, FAC (DEF=1.D-4)'))lay",
    R"lay((3X,'SELECT DESIRED FITTING FUNCTION; NP TOTAL PARAMETERS'/5X,'1:  NF=1: POLYNOMIAL, MAXIMUM DEGREE (NP-1)'/5X,'2:  NF=2: SUM OF EXPONENTIALS, EXP(-AX) FORM; NP EVEN'/5X,'3:  NF=3: SUM OF EXPONENTIALS, EXP(-X/A) FORM; NP EVEN'/5X,'4:  NF=4: RAT. FRAC., MAX DEGREE 5 FOR NUM. AND 5 FOR DEN.'/5X,'5:  NF=5: A1+A2(X**A3); CONST. AND POWER LAW, MAX. NP =3'/5X,'6:  NF=6: Y DATA TRANSFORMED TO LN(Y), MAXIMUM NP = 10'/5X,'7:  NF=7: CALL USER DEFINED FUNCTION, MAX NP = 10'/5X,'8:  NF=8: CALL USER DEFINED FUNCTION, MAX NP = 10'/5X,'9:  NF=9: CALL USER DEFINED FUNCTION, MAX NP = 10'/5X,'10:  NF=10: CALL USER DEFINED FUNCTION, MAX NP = 10'/))lay",
    R"lay((3X,'SET/RESET INITIAL VALUES OF NP PARAMETERS'))lay",
    R"lay((3X,'TABLES OF X-WEIGHTS:SX; X-DATA:x; X-ADJ:X; AND'/12X,' COMPOSITE WEIGHTED RESIDUALS:DI'/3X,'TABLES OF Y-WEIGHTS:SY; Y-DATA:y; Y-ADJ:Y; AND SQUARED'/12X,' WEIGHTED RESIDUALS: SI = DI*DI'/3X,'TABLES OF X-RESIDUALS:RX; Y-RESIDUALS:RY; WEIGHTED'/12X,' X-RESIDUALS:FNX; AND WEIGHTED Y-RESIDUALS:FNY'/))lay",
    R"lay((3X,'UX =',1P,E12.3,4X,'UY =',1P,E12.3))lay",
    R"lay((4X,'(A/S)*(DS/DA):',1P,5E11.2))lay",
    R"lay((5X,' ** CONVERGENCE ACHIEVED IN',I3,' ITERATIONS **'/))lay",
    R"lay((5X,'CORR. COEFF. OF X-Y *WEIGHTED* RESIDUALS =',E14.4))lay",
    R"lay((5X,'CORR. COEFF. OF X-Y UNWEIGHTED RESIDUALS =',E14.4))lay",
    R"lay((5X,'I',8X,'SX',13X,'x',14X,'X',12X,'DI'/))lay",
    R"lay((5X,'INCREMENTS'/(2X,1P,4D17.5)))lay",
    R"lay((5X,'INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS'))lay",
    R"lay((5X,'INPUT TO THE ROUTINE'/))lay",
    R"lay((5X,'LAMBDA =',1P,E13.4))lay",
    R"lay((5X,'LN TRANSFORMATION OF Y DATA'))lay",
    R"lay((5X,'MENU 2: FUNCTION CHOICE =',I3))lay",
    R"lay((5X,'MUST USE NP>5 FOR THIS CHOICE AND PICK'/5X,'PROPER NOUT VALUES TO DEFINE FUNCTION:'/5X,'[1 + A1X +...+ A5(X**5)]/[A6 + A7X +...+ A10(X**5)]'/))lay",
    R"lay((5X,'NAT. LOG. TRANSFORM OF Y DATA'/))lay",
    R"lay((5X,'NEGATIVE ENTROPY MEASURES FOR WEIGHTED, SQUARED   RESIDUALS'))lay",
    R"lay((5X,'NEW # OF FIXED PARAMETERS =',I3))lay",
    R"lay((5X,'NEW TOTAL # OF PARAMETERS =',I3))lay",
    R"lay((5X,'NOW SELECT NEW FIT FUNCTION, e.g. NF =1'/5X,'USUALLY UNITY WEIGHTING CHOICE APPROPRIATE HERE'/))lay",
    R"lay((5X,'PARAMETER CONVERGENCE TOLERANCE (DEMING) =',1P,E10.3/5X,'PARAMETER CONVERGENCE TOLERANCE (GENERAL) =',E10.3/5X,'G = CONVERGENCE FACTOR =',E10.3/5X,'H = RELATIVE INCREMENT FOR NUM. DERIVATIVES =',E10.3/5X,'DERIVATIVE CONVERGENCE TOLERANCE =',E10.3/5X,'S CONVERGENCE TOLERANCE =',E10.3/))lay",
    R"lay((5X,'PARAMETER OUT OF RANGE; RESTA                       RT PROGRAM WITH BETTER CHOICE'/))lay",
    R"lay((5X,'SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES'/))lay",
    R"lay((5X,10I4))lay",
    R"lay((5X,1P,5D13.4))lay",
    R"lay((5X,1P,5E11.3))lay",
    R"lay((5X,1P,5E13.4))lay",
    R"lay((5X,1P,E16.7,E16.7,E16.7,E16.7))lay",
    R"lay((7X,'PARAMETER',I3,' IS FIXED AT THE VALUE ',1P,E16.7))lay",
    R"lay((8X,'!!$$$**  N0 CONVERGENCE IN',I3,' ITERATIONS  **  $$$!!'//5X,'### RESET PARAMETER AND DATA VALUES, THEN DO MENU 1A #5'/5X,'$$$       AND/OR:  GO TO MENU 1A #6, SET G<1, AND RERUN'/5X,'### AFTER CONVERGENCE, USE NEW PARAMETER VALUES WITH G=1'/5X,'AND RUN AGAIN AS A CHECK'/))lay",
    R"lay((8X,'(X AND Y)-PARTS: SSE =',E13.4/))lay",
    R"lay((8X,'X-PART: SSE =',E13.4/))lay",
    R"lay((8X,'Y-PART: SSE =',E13.4/))lay",
  };
  for (const char* text : kLayouts) {
    // Adds the layout text to each failure message of this pass, since the checks below look the
    // same for all entries.
    SCOPED_TRACE(text);
    // Declared outside the macro because the layout has to outlive the statement that builds it.
    std::unique_ptr<Layout> lay;
    // An ASSERT is used since a failed parse leaves the pointer null and the render below would
    // dereference it. It leaves the whole test, so later entries are not tried after a failure.
    ASSERT_NO_THROW(lay = std::make_unique<Layout>(text));
    Collect c;
    EXPECT_NO_THROW(lay->render({}, c));
    // A layout such as (5X,10I4) stops at its first field, yet must still deliver the record begun
    // so far; (/) passes too, as its empty records count as entries.
    EXPECT_FALSE(c.recs.empty());
  }
}

}  // namespace
}  // namespace drelk
