#include "console/format_value.h"

#include <cstdint>
#include <cstring>

namespace {

// An unsigned integer in base 10^9, least significant limb first: enough for the exact
// decimal expansion of any double (at most 767 significant digits).
struct BigNumber {
    static constexpr int LIMBS = 96;
    static constexpr std::uint32_t BASE = 1000000000;
    std::uint32_t limb[LIMBS];
    int count;

    explicit BigNumber(std::uint64_t value) : limb(), count(0) {
        do {
            limb[count++] = static_cast<std::uint32_t>(value % BASE);
            value /= BASE;
        } while (value != 0);
    }

    void Multiply(std::uint32_t factor) {  // factor < 2^32
        std::uint64_t carry = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t product = static_cast<std::uint64_t>(limb[i]) * factor + carry;
            limb[i] = static_cast<std::uint32_t>(product % BASE);
            carry = product / BASE;
        }
        while (carry != 0 && count < LIMBS) {
            limb[count++] = static_cast<std::uint32_t>(carry % BASE);
            carry /= BASE;
        }
    }

    // Writes the first `wanted` decimal digits (zeros past the end) and returns the total digit count.
    int LeadingDigits(char* digits, int wanted) const {
        char top[10];
        int topLength = 0;
        for (std::uint32_t t = limb[count - 1]; t != 0 || topLength == 0; t /= 10) top[topLength++] = static_cast<char>('0' + t % 10);
        int n = 0;
        for (int i = topLength - 1; i >= 0 && n < wanted; --i) digits[n++] = top[i];
        for (int l = count - 2; l >= 0 && n < wanted; --l) {
            std::uint32_t v = limb[l];
            char group[9];
            for (int i = 8; i >= 0; --i, v /= 10) group[i] = static_cast<char>('0' + v % 10);
            for (int i = 0; i < 9 && n < wanted; ++i) digits[n++] = group[i];
        }
        while (n < wanted) digits[n++] = '0';
        return topLength + 9 * (count - 1);
    }
};

constexpr int EXPANSION_DIGITS = 17;

// The first 17 significant digits of a finite v > 0, rounded half-up, and the decimal
// exponent m of that expansion (v ~ d.ddd... x 10^m).
void Expand(double v, char (&digits)[EXPANSION_DIGITS], int& m) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent2 = -1074;  // v = mantissa x 2^exponent2
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent2 = biased - 1075;
    }
    while ((mantissa & 1) == 0 && exponent2 < 0) {
        mantissa >>= 1;
        ++exponent2;
    }

    // v = N x 10^-fractionDigits with N an integer: N = mantissa x 2^e2, or mantissa x 5^-e2.
    BigNumber n(mantissa);
    int fractionDigits = 0;
    if (exponent2 >= 0) {
        for (int e = exponent2; e > 0; e -= 29) n.Multiply(std::uint32_t{1} << (e < 29 ? e : 29));
    } else {
        fractionDigits = -exponent2;
        for (int e = fractionDigits; e > 0; e -= 13) {
            std::uint32_t power = 1;
            for (int i = 0; i < (e < 13 ? e : 13); ++i) power *= 5;
            n.Multiply(power);
        }
    }

    char all[EXPANSION_DIGITS + 1];
    const int totalDigits = n.LeadingDigits(all, EXPANSION_DIGITS + 1);
    m = totalDigits - 1 - fractionDigits;
    std::memcpy(digits, all, EXPANSION_DIGITS);
    if (all[EXPANSION_DIGITS] >= '5') {
        int i = EXPANSION_DIGITS - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';  // 99...9 became 100...0
            ++m;
        }
    }
}

// Drops the zeros at the end of the fraction, keeping the point; returns the new end.
char* TrimFraction(char* begin, char* end) {
    while (end > begin && end[-1] == '0') --end;
    return end;
}

}  // namespace

void FormatValue(double v, char (&text)[FORMAT_VALUE_SIZE]) {
    char* out = text;
    if (v != v) {
        std::strcpy(text, "nan");
        return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if (bits >> 63) *out++ = '-';
    const double magnitude = (bits >> 63) ? -v : v;
    if (magnitude > 1.7976931348623157e308) {
        std::strcpy(out, "inf");
        return;
    }

    char digits[EXPANSION_DIGITS];
    int m = -1;
    if (magnitude == 0) {
        std::memset(digits, '0', sizeof digits);
    } else {
        Expand(magnitude, digits, m);
    }

    // Keep 8 significant digits, rounding half-up on the first digit dropped.
    constexpr int KEPT = 8;
    char kept[KEPT + 1];
    kept[0] = '0';  // room for a carry out of the first digit
    std::memcpy(kept + 1, digits, KEPT);
    bool carried = false;
    if (digits[KEPT] >= '5') {
        int i = KEPT;
        while (kept[i] == '9') kept[i--] = '0';
        ++kept[i];
        carried = i == 0;
    }
    const char* significant = carried ? kept : kept + 1;  // 9 digits after a carry, else 8

    if (m >= -1 && m <= 7) {
        const int decimals = 7 - m;
        const int total = KEPT + (carried ? 1 : 0);
        const int whole = total - decimals;  // 0 when m is -1 without a carry
        if (whole <= 0) {
            *out++ = '0';
        } else {
            std::memcpy(out, significant, static_cast<size_t>(whole));
            out += whole;
        }
        *out++ = '.';
        char* fraction = out;
        std::memcpy(out, significant + (whole > 0 ? whole : 0), static_cast<size_t>(decimals));
        out = TrimFraction(fraction, out + decimals);
        *out = '\0';
        return;
    }

    int exponent = m + (carried ? 1 : 0);
    *out++ = significant[0];
    *out++ = '.';
    char* fraction = out;
    std::memcpy(out, significant + 1, KEPT - 1);
    out = TrimFraction(fraction, out + KEPT - 1);
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (exponent < 0) exponent = -exponent;
    *out++ = static_cast<char>('0' + exponent / 100);
    *out++ = static_cast<char>('0' + exponent / 10 % 10);
    *out++ = static_cast<char>('0' + exponent % 10);
    *out = '\0';
}
