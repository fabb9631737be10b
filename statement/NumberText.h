#pragma once
// The number texts: how integers and reals are written into and read from
// the cells, the edit boxes and the labels. Texts are Windows-1251 bytes;
// only ASCII occurs in number texts.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace statement {

// The decimal separator of real texts. One process-wide setting, ','
// for Russian regional settings; the window sets it from the locale at start
// and on every locale change, the tool from its options.
char DecimalSeparator() noexcept;
void SetDecimalSeparator(char separator) noexcept;

// Decimal digits, a leading '-' for negative values, no grouping.
std::string IntegerToText(std::int32_t value);

// Leading blanks, an optional sign, then decimal digits or a hexadecimal
// form ('$', 'x', 'X', '0x', '0X'). Throws ConvertError on anything else,
// a trailing blank included, or on a decimal value outside 32 bits.
std::int32_t TextToInteger(std::string_view text);

// Leading blanks, optional sign, digits with an optional separator, an
// optional exponent, trailing blanks. The value is formed in 80-bit extended
// precision; the caller rounds it to a double with RoundToDouble, which is
// where a value too large for a double fails. Throws ConvertError on bad text.
long double TextToReal(std::string_view text);

// The one rounding of an extended value to a double. Throws OverflowError
// when the magnitude is too large for a double; tiny values become 0 or
// subnormal without failing.
[[noreturn]] void ThrowOverflow();
inline double RoundToDouble(long double value) {
    const double rounded = static_cast<double>(value);
    if (std::isinf(rounded) && !std::isnan(value)) ThrowOverflow();
    return rounded;
}

// Fixed format with precision 10 and `decimals` digits after the separator:
// "INF", "-INF", "NAN"; otherwise the value is taken to 18 significant
// digits (ties to even), then rounded half away from zero to at most 10
// significant digits and `decimals` decimals; zero has no sign; more than
// 10 integer digits switch to the scientific form ("1,5E10").
std::string RealToFixedText(double value, int decimals);

// The same text written into `out`, which must hold at least 32 bytes;
// returns the end of the text. For callers that format millions of values.
// `decimals` is taken within 0 to 18.
char* RealToFixedText(double value, int decimals, char* out);

namespace detail {
// The exact rule alone, without the fast path; for tests and benchmarks.
std::string RealToFixedTextExact(double value, int decimals);
}  // namespace detail

}  // namespace statement
