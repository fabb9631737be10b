// libFuzzer target: the number-text parsers on arbitrary bytes. The first
// byte picks the decimal separator, the rest is the text.
// - TextToInteger must agree with a reference read straight from the rules
//   (std::from_chars on the digits), in what it accepts and what it gives.
// - TextToReal must accept exactly the texts the rules accept; its short-text
//   path must give the same bits as the general one; and the double it
//   rounds to must lie within one unit in the last place of the correctly
//   rounded conversion (std::strtod), or both must overflow.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "statement/Errors.h"
#include "statement/NumberText.h"

namespace {

using namespace statement;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::int32_t> ReferenceInteger(std::string_view text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::string_view rest = text.substr(i);
    int base = 10;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
        rest.remove_prefix(1);
        base = 16;
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        rest.remove_prefix(2);
        base = 16;
    }
    if (rest.empty()) return std::nullopt;
    for (const char c : rest)
        if (!(IsDigit(c) || (base == 16 && std::string_view("abcdefABCDEF").find(c) != std::string_view::npos)))
            return std::nullopt;
    if (base == 16) {
        // Leading zeros are free; after them at most eight digits fit.
        const std::string_view significant = rest.substr(std::min(rest.find_first_not_of('0'), rest.size()));
        if (significant.size() > 8) return std::nullopt;
        std::uint32_t bits = 0;
        std::from_chars(significant.data(), significant.data() + significant.size(), bits, 16);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The real text's value in the C locale's form ("-123.45e-6") when the rules
// accept the text.
std::optional<std::string> ReferenceReal(std::string_view text, char separator) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    std::string out;
    if (i < n && (text[i] == '+' || text[i] == '-')) out += text[i++];
    out += '0';  // ",5" and "," read as 0.5 and 0
    bool any = false;
    for (; i < n && IsDigit(text[i]); ++i, any = true) out += text[i];
    if (i < n && text[i] == separator) {
        any = true;
        out += '.';
        for (++i; i < n && IsDigit(text[i]); ++i) out += text[i];
    }
    if (!any) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        char sign = '+';
        if (i < n && (text[i] == '+' || text[i] == '-')) sign = text[i++];
        int exponent = 0;
        while (i < n && IsDigit(text[i]) && exponent < 500) exponent = exponent * 10 + (text[i++] - '0');
        out += 'e';
        out += sign;
        out += std::to_string(exponent);
    }
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char separator = (data[0] & 1) ? ',' : '.';
    SetDecimalSeparator(separator);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::optional<std::int32_t> integer;
    try {
        integer = TextToInteger(text);
    } catch (const ConvertError&) {
    }
    Check(integer == ReferenceInteger(text));

    std::optional<long double> real;
    try {
        real = TextToReal(text);
    } catch (const ConvertError&) {
    }
    const std::optional<std::string> reference = ReferenceReal(text, separator);
    Check(real.has_value() == reference.has_value());
    if (!real) return 0;

    // A leading blank changes nothing but sends every text down the general path.
    const long double general = TextToReal(" " + text);
    Check(std::memcmp(&general, &*real, 10) == 0 || (std::isnan(general) && std::isnan(*real)));

    const double exact = std::strtod(reference->c_str(), nullptr);
    std::optional<double> rounded;
    try {
        rounded = RoundToDouble(*real);
    } catch (const OverflowError&) {
    }
    if (!rounded) {
        // Only where the exact value is at the very top of the range or beyond it.
        Check(std::isinf(exact) || std::fabs(exact) == std::numeric_limits<double>::max());
        return 0;
    }
    if (std::isinf(exact)) {
        Check(std::fabs(*rounded) == std::numeric_limits<double>::max());
        return 0;
    }
    Check(*rounded == exact || std::nextafter(exact, *rounded) == *rounded);
    return 0;
}
