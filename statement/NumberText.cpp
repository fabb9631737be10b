#include "statement/NumberText.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "statement/Errors.h"

namespace statement {
namespace {

std::atomic<char> g_separator{'.'};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void Bad(std::string_view text) {
    throw ConvertError("'" + std::string(text) + "' is not a valid number");
}

// 10^n in extended precision: exact up to 10^27, powl beyond.
constexpr auto kPowersOfTen = [] {
    std::array<long double, 28> p{};
    long double v = 1.0L;
    for (auto& e : p) {
        e = v;
        v *= 10.0L;
    }
    return p;
}();

long double PowerOfTen(int n) {
    if (n < static_cast<int>(kPowersOfTen.size())) return kPowersOfTen[static_cast<std::size_t>(n)];
    return std::pow(10.0L, static_cast<long double>(n));
}

}  // namespace

char DecimalSeparator() noexcept {
    return g_separator.load(std::memory_order_relaxed);
}

void SetDecimalSeparator(char separator) noexcept {
    g_separator.store(separator, std::memory_order_relaxed);
}

std::string IntegerToText(std::int32_t value) {
    char buf[16];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

std::int32_t TextToInteger(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    std::uint32_t magnitude = 0;
    std::size_t digits = 0;
    if (hex) {
        // A further digit only while the value so far fits in 28 bits, so
        // leading zeros never count against the 8 digits.
        for (; i < n && magnitude <= 0x0FFFFFFFu; ++i, ++digits) {
            const int d = HexValue(text[i]);
            if (d < 0) break;
            magnitude = magnitude * 16 + static_cast<std::uint32_t>(d);
        }
        if (digits == 0 || i != n) Bad(text);
        auto value = static_cast<std::int32_t>(magnitude);
        // Negation wraps like the 32-bit register it models: no range test.
        return negative ? static_cast<std::int32_t>(0u - magnitude) : value;
    }

    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t wide = 0;
    for (; i < n && IsDigit(text[i]); ++i, ++digits) {
        wide = wide * 10 + static_cast<unsigned>(text[i] - '0');
        if (wide > limit) Bad(text);
    }
    if (digits == 0 || i != n) Bad(text);
    return negative ? static_cast<std::int32_t>(0 - wide) : static_cast<std::int32_t>(wide);
}

long double TextToReal(std::string_view text) {
    const char separator = DecimalSeparator();
    // The common short form, digits with at most one separator and nothing
    // else, read straight into one integer and one division.
    if (text.size() <= 18) {
        std::uint64_t mantissa = 0;
        int fraction = -1;
        bool simple = !text.empty();
        for (const char c : text) {
            if (IsDigit(c)) {
                mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
                if (fraction >= 0) ++fraction;
            } else if (c == separator && fraction < 0) {
                fraction = 0;
            } else {
                simple = false;
                break;
            }
        }
        if (simple) {
            const auto value = static_cast<long double>(mantissa);
            return fraction > 0 ? value / PowerOfTen(fraction) : value;
        }
    }
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    // Every digit, integer and fraction alike, goes into one integer: exact
    // in 64 bits while it fits, then accumulated in extended precision.
    std::uint64_t mantissa = 0;
    long double wide = 0.0L;
    bool isWide = false;
    int fractionDigits = 0;
    bool readSomething = false;
    auto take = [&](char c) {
        const unsigned d = static_cast<unsigned>(c - '0');
        if (!isWide && mantissa <= (UINT64_MAX - 9) / 10) {
            mantissa = mantissa * 10 + d;
        } else {
            if (!isWide) wide = static_cast<long double>(mantissa);
            isWide = true;
            wide = wide * 10.0L + static_cast<long double>(d);
        }
    };
    for (; i < n && IsDigit(text[i]); ++i) {
        take(text[i]);
        readSomething = true;
    }
    if (i < n && text[i] == separator) {
        ++i;
        readSomething = true;
        for (; i < n && IsDigit(text[i]); ++i) {
            take(text[i]);
            ++fractionDigits;
        }
    }
    if (!readSomething) Bad(text);

    int exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        // The digit that brings the exponent to 500 or more is the last taken.
        for (; i < n && IsDigit(text[i]) && exponent < 500; ++i) exponent = exponent * 10 + (text[i] - '0');
        if (negativeExponent) exponent = -exponent;
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) Bad(text);

    long double value = isWide ? wide : static_cast<long double>(mantissa);
    if (value != 0.0L && !std::isinf(value)) {
        const int scale = exponent - fractionDigits;
        value = scale >= 0 ? value * PowerOfTen(scale) : value / PowerOfTen(-scale);
    }
    return negative ? -value : value;
}

void ThrowOverflow() {
    throw OverflowError();
}

namespace {

char* WriteDigits(char* out, std::uint64_t v) {
    return std::to_chars(out, out + 24, v).ptr;
}

// The exact rule, on the value's 18-digit decimal expansion.
char* FixedTextSlow(double value, int decimals, char* out) {
    const bool negative = std::signbit(value);
    char sci[40];
    // d.ddddddddddddddddde±XXX: 18 significant digits, ties to even.
    char* end = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 17).ptr;
    *end = '\0';
    char digits[20];
    digits[0] = sci[0];
    std::memcpy(digits + 1, sci + 2, 17);
    int exponent = std::atoi(sci + 20);

    // Keep at most 10 significant digits and at most `decimals` decimals.
    int keep = exponent + 1 + decimals;
    if (keep > 10) keep = 10;
    int length = 0;
    if (keep >= 0) {
        length = keep;
        if (digits[keep] >= '5') {  // half away from zero
            int k = keep - 1;
            while (k >= 0 && digits[k] == '9') digits[k--] = '0';
            if (k >= 0) {
                ++digits[k];
            } else {
                digits[0] = '1';
                length = 1;
                ++exponent;
            }
        }
    }
    while (length > 0 && digits[length - 1] == '0') --length;
    if (length == 0 || value == 0.0) {
        *out++ = '0';
        if (decimals > 0) {
            *out++ = DecimalSeparator();
            for (int k = 0; k < decimals; ++k) *out++ = '0';
        }
        return out;
    }
    if (negative) *out++ = '-';
    if (exponent + 1 > 10) {
        *out++ = digits[0];
        if (length > 1) {
            *out++ = DecimalSeparator();
            std::memcpy(out, digits + 1, static_cast<std::size_t>(length - 1));
            out += length - 1;
        }
        *out++ = 'E';
        return std::to_chars(out, out + 8, exponent).ptr;
    }
    // digit of 10^p: digits[exponent - p] where that lies inside the kept digits.
    auto digitAt = [&](int p) {
        const int k = exponent - p;
        return (k >= 0 && k < length) ? digits[k] : '0';
    };
    for (int p = exponent < 0 ? 0 : exponent; p >= 0; --p) *out++ = digitAt(p);
    if (decimals > 0) {
        *out++ = DecimalSeparator();
        for (int p = -1; p >= -decimals; --p) *out++ = digitAt(p);
    }
    return out;
}

}  // namespace

char* RealToFixedText(double value, int decimals, char* out) {
    decimals = decimals < 0 ? 0 : (decimals > 18 ? 18 : decimals);
    if (std::isnan(value)) {
        std::memcpy(out, "NAN", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        if (value < 0) *out++ = '-';
        std::memcpy(out, "INF", 3);
        return out + 3;
    }
    // Fast path for the ordinary range, where the cut falls at the decimal
    // point or the one decimal: scale by 10^decimals and round half away from
    // zero. Below these bounds the scaled value is off by under 1.2e-7 and
    // the 18-digit expansion lies within 5e-8 of the value, so either can
    // only decide the rounding when the fraction is within 1e-6 of one half:
    // those, and results that reach 10^10, take the exact path.
    const double magnitude = std::fabs(value);
    if ((decimals == 0 && magnitude < 1e10) || (decimals == 1 && magnitude < 1e8)) {
        const double scaled = decimals == 0 ? magnitude : magnitude * 10.0;
        auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));  // below 2^63: one instruction
        const double fraction = scaled - static_cast<double>(whole);
        if (std::fabs(fraction - 0.5) > 1e-6) {
            if (fraction > 0.5) ++whole;
            if (whole < 10000000000ull) {
                if (whole != 0 && value < 0) *out++ = '-';
                if (decimals == 0) return WriteDigits(out, whole);
                out = WriteDigits(out, whole / 10);
                *out++ = DecimalSeparator();
                *out++ = static_cast<char>('0' + whole % 10);
                return out;
            }
        }
    }
    return FixedTextSlow(value, decimals, out);
}

std::string RealToFixedText(double value, int decimals) {
    std::string text(32, '\0');
    text.resize(static_cast<std::size_t>(RealToFixedText(value, decimals, text.data()) - text.data()));
    return text;
}

namespace detail {
std::string RealToFixedTextExact(double value, int decimals) {
    decimals = decimals < 0 ? 0 : (decimals > 18 ? 18 : decimals);
    std::string text(32, '\0');
    char* end;
    if (std::isnan(value) || std::isinf(value))
        end = RealToFixedText(value, decimals, text.data());
    else
        end = FixedTextSlow(value, decimals, text.data());
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}
}  // namespace detail

}  // namespace statement
