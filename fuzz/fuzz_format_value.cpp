// Every bit pattern of a double through FormatValue, against a slow reference written
// directly from the rules: the exact decimal expansion (the C library's, which is exact
// for any precision here), rounded half-up to 17 digits, the notation chosen on its
// exponent, rounded half-up again to 8 digits, trailing zeros of the fraction dropped.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/format_value.h"

namespace {

// Rounds the digit string half-up to `keep` digits; returns true on a carry out of the first.
bool RoundHalfUp(std::string& digits, size_t keep) {
    const bool up = digits.size() > keep && digits[keep] >= '5';
    digits.resize(keep, '0');
    if (!up) return false;
    for (size_t i = keep; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
    return true;
}

std::string TrimmedFraction(std::string fraction) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction;
}

std::string Reference(double v) {
    if (std::isnan(v)) return "nan";
    const std::string sign = std::signbit(v) ? "-" : "";
    if (std::isinf(v)) return sign + "inf";
    const double a = std::fabs(v);

    std::string digits(17, '0');
    int m = -1;
    if (a != 0) {
        static char exact[1200];
        std::snprintf(exact, sizeof exact, "%.800e", a);
        char* e = std::strchr(exact, 'e');
        m = std::atoi(e + 1);
        digits = std::string(1, exact[0]) + std::string(exact + 2, e);
        if (RoundHalfUp(digits, 17)) {
            digits.resize(17);
            ++m;
        }
    }

    if (m >= -1 && m <= 7) {
        // Fixed: the value is 0.d1d2... x 10^(m+1); keep 7 - m decimals.
        std::string all = digits;
        const int decimals = 7 - m;
        const int whole = m + 1;  // 0 for m = -1
        const bool carried = RoundHalfUp(all, 8);
        const int wholeDigits = whole + (carried ? 1 : 0);
        const std::string integer = wholeDigits > 0 ? all.substr(0, static_cast<size_t>(wholeDigits)) : "0";
        const std::string fraction = all.substr(static_cast<size_t>(wholeDigits > 0 ? wholeDigits : 0), static_cast<size_t>(decimals));
        return sign + integer + "." + TrimmedFraction(fraction);
    }
    std::string all = digits;
    int exponent = m;
    if (RoundHalfUp(all, 8)) {
        all.resize(8);
        ++exponent;
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    return sign + all.substr(0, 1) + "." + TrimmedFraction(all.substr(1)) + tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double v;
    if (size == sizeof v) {
        std::memcpy(&v, data, sizeof v);
    } else if (size == sizeof(float)) {
        float f;  // the values the instrument sends
        std::memcpy(&f, data, sizeof f);
        v = static_cast<double>(f);
    } else {
        return 0;
    }
    char text[FORMAT_VALUE_SIZE];
    FormatValue(v, text);
    const std::string expected = Reference(v);
    if (expected != text) {
        std::fprintf(stderr, "FormatValue(%.17g) gave \"%s\", the rules say \"%s\"\n", v, text, expected.c_str());
        std::abort();
    }
    return 0;
}
