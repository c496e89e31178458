// Values as the report shows them: 8 significant digits, fixed or exponential notation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "console/format_value.h"

namespace {

std::string Format(double v) {
    char text[FORMAT_VALUE_SIZE];
    FormatValue(v, text);
    return text;
}

struct Case {
    double value;
    const char* expected;
};

void ExpectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.expected, Format(c.value)) << "value " << c.value;
}

}  // namespace

TEST(FormatValue, DocumentedExamples) {
    ExpectAll({
        {25.0, "25."},
        {7.25, "7.25"},
        {0.5, "0.5"},
        {0.0, "0."},
        {-3.5, "-3.5"},
        {1.5e9, "1.5e+009"},
        {0.05, "5.e-002"},
        {static_cast<double>(7.3f), "7.3000002"},
        {static_cast<double>(0.05f), "5.0000001e-002"},
    });
}

TEST(FormatValue, NotationFollowsTheDecimalExponent) {
    ExpectAll({
        {12345678.0, "12345678."},     // m = 7: the last fixed one, no decimals
        {123456789.0, "1.2345679e+008"},  // m = 8
        {1e8, "1.e+008"},
        {0.123456789, "0.12345679"},   // m = -1: eight decimals
        {0.1, "0.1"},
        {0.0123456789, "1.2345679e-002"},  // m = -2
        {1.0, "1."},
        {-0.000123, "-1.23e-004"},
        {1e100, "1.e+100"},
        {1e-100, "1.e-100"},
    });
}

TEST(FormatValue, RoundsHalfUpOnThe17DigitExpansion) {
    ExpectAll({
        {12345678.5, "12345679."},      // an exact tie; the C library would keep 12345678
        {123456785.0, "1.2345679e+008"},  // an exact tie in exponential notation
        {1.00000015, "1.0000002"},       // 1.0000001500000000 in 17 digits, just below the tie exactly
        {1.00000025, "1.0000003"},
        {1.23456784, "1.2345678"},
        {99999999.4, "99999999."},
    });
}

TEST(FormatValue, CarryOutOfTheFirstDigitKeepsTheNotationChosenBeforeRounding) {
    ExpectAll({
        {99999999.5, "100000000."},    // m = 7 stays fixed, with a ninth digit
        {0.999999996, "1."},            // m = -1 stays fixed
        {0.0999999995, "1.e-001"},      // m = -2 stays exponential
        {9.99999996e20, "1.e+021"},
        {-9.99999996e20, "-1.e+021"},
    });
}

TEST(FormatValue, ExtremesOfSingleAndDoublePrecision) {
    ExpectAll({
        {static_cast<double>(FLT_MAX), "3.4028235e+038"},
        {static_cast<double>(FLT_MIN), "1.1754944e-038"},
        {static_cast<double>(std::numeric_limits<float>::denorm_min()), "1.4012985e-045"},
        {static_cast<double>(-FLT_MAX), "-3.4028235e+038"},
        {DBL_MAX, "1.7976931e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.9406565e-324"},
    });
}

TEST(FormatValue, NonFiniteValuesAndNegativeZero) {
    ExpectAll({
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {static_cast<double>(std::numeric_limits<float>::signaling_NaN()), "nan"},
        {-0.0, "-0."},
    });
}
