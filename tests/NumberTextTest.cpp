/*
 * Pins down the exact rules by which numbers become text and text becomes numbers, one table of
 * cases per direction. Integers go straight between text and 32 bits. Reals are read in two steps,
 * TextToReal to a wide value and then RoundToDouble, so a failure belongs to one step or the
 * other. The decimal separator is a setting shared by the reading and writing of reals, so each
 * test runs under a fixture that fixes it first. The last test holds the quick formatter against
 * the exact one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "statement/Errors.h"
#include "statement/NumberText.h"

using namespace statement;

namespace {

class NumberText : public ::testing::Test {
protected:
    // The tables below write reals with a comma, so it must be in force before a test body runs.
    void SetUp() override { SetDecimalSeparator(','); }
    // The setting outlives a test, so a point is put back even after a test that changed it or
    // failed.
    void TearDown() override { SetDecimalSeparator('.'); }
};

struct IntegerCase {
    const char* text;
    std::int32_t value;
};

// INT32_MIN is the edge here: its magnitude, 2147483648, does not fit an int32.
TEST_F(NumberText, IntegerToTextWritesPlainDecimal) {
    EXPECT_EQ(IntegerToText(0), "0");
    EXPECT_EQ(IntegerToText(-1), "-1");
    EXPECT_EQ(IntegerToText(72000), "72000");
    EXPECT_EQ(IntegerToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(IntegerToText(INT32_MAX), "2147483647");
}

// Hex digits give a 32-bit pattern, so $FFFFFFFF is -1, and negating $80000000 gives INT32_MIN
// again. Leading zeros do not count against the eight digits.
TEST_F(NumberText, TextToIntegerAcceptsDecimalAndHexForms) {
    const IntegerCase cases[] = {
        {" 12", 12},
        {"+5", 5},
        {"-7", -7},
        {"0", 0},
        {"007", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"X1F", 31},
        {"x1f", 31},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"$000000001", 1},
        {"-$80000000", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"  -0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TextToInteger(c.text), c.value);
    }
}

// Spaces may lead but not trail, unlike in reals. $123456789 needs more than 32 bits, while
// $000000001 above passes with as many digits.
TEST_F(NumberText, TextToIntegerRejectsBadText) {
    const char* cases[] = {"12 ",         "1 2",         "",           "-",   "$", "1,5", "0x", "+-1", "2147483648",
                           "-2147483649", "99999999999", "$123456789", "1e3", " ", "abc", "$G"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TextToInteger(text), ConvertError);
    }
}

struct RealCase {
    const char* text;
    double value;
};

TEST_F(NumberText, TextToRealReadsWithTheSeparator) {
    const RealCase cases[] = {
        {" 1,5 ", 1.5}, {",5", 0.5},        {"2,", 2.0},  {"2e2", 200.0}, {"0e999", 0.0},     {",", 0.0},
        {"2e", 2.0},    {"-1,25", -1.25},   {"+3", 3.0},  {"1E-2", 0.01}, {"72000", 72000.0}, {"1e-400", 0.0},
        {" 3 ", 3.0},   {"12,5e+1", 125.0}, {"0,1", 0.1}, {"1,3", 1.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compared with no tolerance: "0,1" must round to the very double the literal 0.1 gives.
        EXPECT_EQ(RoundToDouble(TextToReal(c.text)), c.value);
    }
}

// "1.5" fails because the comma is in force. A lone "," reads as 0, yet "e5" is refused, and INF,
// which the formatter writes, is not read back.
TEST_F(NumberText, TextToRealRejectsBadText) {
    const char* cases[] = {"1.5", "", "1 000", "1e5000", "abc", "+", "-", " ", "e5", "1,5,", "1e+-2", "INF"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TextToReal(text), ConvertError);
    }
}

TEST_F(NumberText, TextToRealFollowsTheSeparatorSetting) {
    SetDecimalSeparator('.');
    EXPECT_EQ(RoundToDouble(TextToReal("1.5")), 1.5);
    EXPECT_THROW(TextToReal("1,5"), ConvertError);
    SetDecimalSeparator(',');
    EXPECT_EQ(RoundToDouble(TextToReal("1,5")), 1.5);
}

TEST_F(NumberText, HugeValuesFailOnlyWhenRoundedToDouble) {
    // 1e499 is far beyond a double but must still parse, whereas 1e5000 is already refused by
    // TextToReal.
    const long double big = TextToReal("1e499");
    EXPECT_THROW(RoundToDouble(big), OverflowError);
    EXPECT_THROW(RoundToDouble(TextToReal("-2e308")), OverflowError);
    EXPECT_EQ(RoundToDouble(TextToReal("1e308")), 1e308);
    // Tiny values underflow quietly, to zero or a subnormal.
    EXPECT_EQ(RoundToDouble(TextToReal("1e-400")), 0.0);
    EXPECT_EQ(RoundToDouble(TextToReal("5e-324")), std::numeric_limits<double>::denorm_min());
}

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

// The value is first cut to 10 significant digits: 1234567890.26 keeps none after the separator
// and gets ",0", while 123456789.25 keeps one and gives ",3". Eleven integer digits after rounding
// switch to the exponent form, without trailing zeros.
TEST_F(NumberText, RealToFixedText) {
    const FixedCase cases[] = {
        {2.5, 0, "3"},  // half away from zero
        {-2.5, 0, "-3"},
        {1.25, 1, "1,3"},
        {1.15, 1, "1,1"},  // 1.1499999999999999 to 18 digits
        {0.05, 1, "0,1"},  // 0.0500000000000000028
        {1.0, 1, "1,0"},
        {-0.4, 0, "0"},  // zero carries no sign
        {-0.04, 1, "0,0"},
        {0.0, 0, "0"},
        {-0.0, 1, "0,0"},
        {1.5e10, 0, "1,5E10"},
        {-1.5e10, 0, "-1,5E10"},
        {9999999999.6, 0, "1E10"},  // rounds up to 11 integer digits
        {9999999999.4, 0, "9999999999"},
        {1234567890.0, 1, "1234567890,0"},  // 10 significant digits cut, d decimals still written
        {1234567890.26, 1, "1234567890,0"},
        {123456789.25, 1, "123456789,3"},
        {1e10, 0, "1E10"},
        {12345678901.0, 0, "1,23456789E10"},
        {1e20, 1, "1E20"},
        {2592000.0, 0, "2592000"},
        {0.123456789012, 1, "0,1"},
        {1.0 + 1.0 / 262144, 0, "1"},
        {std::numeric_limits<double>::infinity(), 0, "INF"},
        {-std::numeric_limits<double>::infinity(), 1, "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), 1, "NAN"},
        {0.45, 0, "0"},
        {0.5, 0, "1"},
        {1e-300, 1, "0,0"},
        {-1e300, 0, "-1E300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RealToFixedText(c.value, c.decimals), c.text);
    }
}

TEST_F(NumberText, RealToFixedTextWithPointSeparator) {
    SetDecimalSeparator('.');
    EXPECT_EQ(RealToFixedText(1.25, 1), "1.3");
    EXPECT_EQ(RealToFixedText(1.5e10, 0), "1.5E10");
    EXPECT_EQ(RealToFixedText(-0.04, 1), "0.0");
}

// The fast path for ordinary values must agree with the exact rule
// everywhere, the near-halves included.
TEST_F(NumberText, FastPathAgreesWithExactRuleAroundHalves) {
    // Ties at both settings are covered: i + 0.5 for no decimals, quarters for one. The largest
    // product, about 9.9995e9, stays just under the exponent form.
    for (int i = 0; i < 20000; ++i) {
        const double tenth = i / 10.0 + 0.05;  // x.x5, rarely exact in binary
        const double near[] = {
            tenth,  std::nextafter(tenth, 0.0), std::nextafter(tenth, 1e9),       i + 0.5, std::nextafter(i + 0.5, 0.0),
            -tenth, i * 123457.5 + 0.25,        std::nextafter(i * 499999.5, 0.0)};
        for (double v : near) {
            for (int decimals : {0, 1}) {
                // ASSERT stops at the first mismatch instead of reporting up to 320000 of them.
                ASSERT_EQ(RealToFixedText(v, decimals), detail::RealToFixedTextExact(v, decimals))
                    << v << " with " << decimals;
            }
        }
    }
}

}  // namespace
