// A measured value as the report shows it: 8 significant digits.
#pragma once

constexpr int FORMAT_VALUE_SIZE = 32;

// Writes v into text, NUL-terminated:
// - fixed notation with 7 - m decimals when the decimal exponent m of v is -1..7,
//   otherwise d.ddddddde+xxx with a three-digit exponent;
// - rounded half-up on the 17-digit expansion of v, trailing zeros of the fraction
//   dropped but never the point ("25.", "7.25", "5.e-002");
// - "inf", "-inf", "nan" for the non-finite values; -0 gives "-0.".
// Digits are exact and the same on every platform: no C library formatting is involved.
void FormatValue(double v, char (&text)[FORMAT_VALUE_SIZE]);
