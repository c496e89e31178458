/*
 * Reads a log number with a chosen decimal separator in one pass: the words inf, -inf and nan, or
 * else digits, an optional fraction and an optional exponent. The digits gather into an integer
 * mantissa with a decimal exponent, while the text is copied with a '.' into normal. A short
 * mantissa at a small power is scaled by one exact power of ten; strtod reads the copy for
 * anything else.
 */
#include "log/log_number.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

bool ParseLogNumber(const char* text, int length, char decimal, double& value) {
    const bool negative = length > 0 && text[0] == '-';
    const char* p = text + (negative ? 1 : 0);
    const char* end = text + length;
    const long long rest = end - p;
    if (rest == 3 && std::memcmp(p, "inf", 3) == 0) {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    if (rest == 3 && !negative && std::memcmp(p, "nan", 3) == 0) {
        value = std::nan("");
        return true;
    }
    // digits [decimal digits] [e [+-] digits], collected as an integer and a power of ten.
    unsigned long long mantissa = 0;
    int significant = 0;
    int exponent = 0;
    int digits = 0;
    char normal[72];  // the same number with a '.', for the slow path
    int n = 0;
    if (negative) normal[n++] = '-';
    const auto digit = [&](char c, bool fraction) {
        if (n < 64) normal[n++] = c;
        // Leading zeros never enter the mantissa, but after the separator they still lower the
        // exponent: 0.05 becomes 5 at exponent -2.
        if (mantissa == 0 && c == '0') {
            if (fraction) --exponent;
            return;
        }
        // After 19 digits, integer digits only raise the exponent; such a number has over 15
        // digits, so strtod reads it from normal anyway.
        if (significant < 19) {
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            ++significant;
            if (fraction) --exponent;
        } else if (!fraction) {
            ++exponent;
        }
    };
    for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) digit(*p, false);
    // A digit must come before the separator, so .5 is refused here and 5. is refused below.
    if (digits == 0) return false;
    if (p < end && *p == decimal) {
        if (n < 64) normal[n++] = '.';
        int fractionDigits = 0;
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p, ++fractionDigits) digit(*p, true);
        if (fractionDigits == 0) return false;
    }
    int written = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        if (n < 64) normal[n++] = 'e';
        ++p;
        bool minus = false;
        if (p < end && (*p == '+' || *p == '-')) {
            minus = *p == '-';
            if (n < 64) normal[n++] = *p;
            ++p;
        }
        int exponentDigits = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p, ++exponentDigits) {
            if (n < 64) normal[n++] = *p;
            // The cap keeps written from overflowing int; an exponent that large already makes
            // strtod give infinity or zero.
            if (written < 100000) written = written * 10 + (*p - '0');
        }
        if (exponentDigits == 0) return false;
        if (minus) written = -written;
    }
    // normal holds at most 63 characters, so longer text is refused.
    if (p != end || n >= 64) return false;
    normal[n] = '\0';
    // Up to 15 digits times an exact power of ten is exact after one rounding; anything else
    // goes to the C library, with the '.' it always reads (the program keeps the "C" locale).
    static const double POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // 1.5e+20 gives mantissa 15, exponent -1 and written 20, so power is 19 and the value is 15 ×
    // 1e19.
    const int power = exponent + written;
    if (significant <= 15 && power >= -22 && power <= 22) {
        const double m = static_cast<double>(mantissa);
        value = power >= 0 ? m * POWERS[power] : m / POWERS[-power];
    } else {
        value = std::strtod(normal, nullptr);
    }
    // The sign goes on last because the mantissa is unsigned; -0 therefore reads as negative zero.
    if (negative) value = -std::fabs(value);
    return true;
}
