#include "sheet/SheetNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/NumberText.h"

namespace sheet {

using namespace statement;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The common cell: digits alone, or digits with one `decimal` among them,
// where `decimal` is "." or ",". It is the core's own number text already,
// with nothing for making plain to change and no mark that could group.
// (Another separator may be a sign, a digit or an exponent's letter, which
// only the full rules tell apart.)
enum class Simple : unsigned char { kNo, kDigits, kDecimal };
Simple SimpleForm(std::string_view text, char decimal) {
    if (text.empty() || (decimal != '.' && decimal != ',')) return Simple::kNo;
    Simple form = Simple::kDigits;
    for (const char c : text) {
        if (IsDigit(c)) continue;
        if (c != decimal || form == Simple::kDecimal) return Simple::kNo;
        form = Simple::kDecimal;
    }
    return form;
}

// Bytes the core's number texts are made of, with `decimal`: such a text
// needs no making plain.
bool IsPlain(std::string_view text, char decimal) {
    for (const char c : text)
        if (!IsDigit(c) && c != '-' && c != '+' && c != 'e' && c != 'E' &&
            (c != decimal || static_cast<unsigned char>(c) >= 0x80))
            return false;
    return true;
}

// The length of a blank (' ', tab, U+00A0, U+202F, U+2009) at `text`, 0 for none.
std::size_t BlankAt(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] == ' ' || text[0] == '\t') return 1;
    if (text.starts_with("\xC2\xA0")) return 2;
    if (text.starts_with("\xE2\x80\xAF") || text.starts_with("\xE2\x80\x89")) return 3;
    return 0;
}

// What making a text plain found about the other mark.
struct Grouped {
    int groups = 0;             // groups of three digits it led
    bool decimalAfter = false;  // the decimal separator follows them
};

// The core's number text for a spreadsheet's, into `out`.
Grouped MakePlain(std::string_view text, char decimal, bool whole, std::string& out) {
    Grouped found;
    // Blanks around go; inner blanks become ' ', U+2212 '-'.
    std::string t;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t blank = BlankAt(text.substr(i)); blank != 0) {
            t += ' ';
            i += blank;
        } else if (text.substr(i).starts_with("\xE2\x88\x92")) {
            t += '-';
            i += 3;
        } else {
            t += text[i++];
        }
    }
    const std::size_t from = t.find_first_not_of(' ');
    if (from == std::string::npos) {
        out.clear();
        return found;
    }
    t = t.substr(from, t.find_last_not_of(' ') - from + 1);
    // The rest in Windows-1251, as the core reads it (a separator outside
    // ASCII included).
    if (std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        t = cp1251::FromUtf8(t);

    const char punctuation = OtherMark(decimal);
    out.clear();
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) out += t[i++];
    const std::size_t digitsFrom = out.size();
    char grouping = 0;
    std::size_t group = 0;  // digits since the last grouping
    bool firstGroup = true;
    while (i < t.size()) {
        const char c = t[i];
        if (IsDigit(c)) {
            out += c;
            ++group;
            ++i;
            continue;
        }
        const bool candidate = (c == ' ' || (c == punctuation && punctuation != 0)) && (grouping == 0 || c == grouping);
        // Before it 1 to 3 digits not led by 0, or 3 after an earlier one;
        // after it exactly three digits.
        const bool before = firstGroup ? group >= 1 && group <= 3 && out[digitsFrom] != '0' : group == 3;
        const bool after = i + 3 < t.size() && IsDigit(t[i + 1]) && IsDigit(t[i + 2]) && IsDigit(t[i + 3]) &&
                           (i + 4 >= t.size() || !IsDigit(t[i + 4]));
        if (!candidate || !before || !after) break;
        grouping = c;
        firstGroup = false;
        group = 0;
        ++i;
        if (c == punctuation) ++found.groups;
    }
    found.decimalAfter = found.groups > 0 && i < t.size() && t[i] == decimal;
    out.append(t, i);
    if (whole) {
        // "5,0": a fraction of zeros after the digits.
        const std::size_t at = out.find(decimal);
        if (at != std::string::npos && at > 0 && IsDigit(out[at - 1]) && at + 1 < out.size() &&
            out.find_first_not_of('0', at + 1) == std::string::npos)
            out.resize(at);
    }
    return found;
}

// Whether the other mark's grouping is only a guess: one group, no decimal
// separator after it.
bool LoneGuess(const Grouped& found, LoneGroup lone) {
    return lone == LoneGroup::kAsk && found.groups == 1 && !found.decimalAfter;
}

// Whether `text` has the core's number form with `mark` as the separator:
// sign, digits, mark, digits, exponent; at least one digit or the mark.
bool HasNumberForm(std::string_view text, char mark) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    bool any = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) any = true;
    if (i < text.size() && text[i] == mark) {
        any = true;
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    if (!any) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
    }
    return i == text.size();
}

// "INF", "-INF", "+INF" and "NAN", letter case aside.
bool SpecialReal(std::string_view text, double& value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.size() != 3) return false;
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "inf") {
        value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (lower == "nan" && !negative) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    return false;
}

}  // namespace

char OtherMark(char decimal) {
    return decimal == ',' ? '.' : decimal == '.' ? ',' : 0;
}

namespace detail {

SheetOutcome SheetIntegerFull(std::string_view utf8, char decimal, std::int32_t& value, LoneGroup lone) {
    thread_local std::string plain;
    std::string_view text = utf8;
    Grouped found;
    if (!IsPlain(text, decimal) || text.find(decimal) != std::string_view::npos) {
        found = MakePlain(text, decimal, true, plain);
        text = plain;
    }
    // Decimal digits only: the core's "$10", "x1F" and "0x0A" are hexadecimal.
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() ||
        !std::all_of(text.begin() + static_cast<long>(digits), text.end(), [](char c) { return IsDigit(c); }))
        return SheetOutcome::kNotNumber;
    try {
        value = TextToInteger(text);
    } catch (const StatementError&) {
        return SheetOutcome::kNotNumber;
    }
    return LoneGuess(found, lone) ? SheetOutcome::kAmbiguous : SheetOutcome::kOk;
}

SheetOutcome SheetRealFull(std::string_view utf8, char decimal, double& value, LoneGroup lone) {
    thread_local std::string plain;
    std::string_view text = utf8;
    Grouped found;
    if (!IsPlain(text, decimal)) {
        found = MakePlain(text, decimal, false, plain);
        text = plain;
        if (SpecialReal(text, value)) return SheetOutcome::kOk;
    }
    try {
        value = RoundToDouble(TextToReal(text));
    } catch (const OverflowError&) {
        return SheetOutcome::kTooLarge;
    } catch (const StatementError&) {
        return SheetOutcome::kNotNumber;
    }
    return LoneGuess(found, lone) ? SheetOutcome::kAmbiguous : SheetOutcome::kOk;
}

bool SettlesDecimalFull(std::string_view utf8, char decimal) {
    thread_local std::string plain;
    if (IsPlain(utf8, decimal)) return utf8.find(decimal) != std::string_view::npos && HasNumberForm(utf8, decimal);
    const char other = OtherMark(decimal);
    if (utf8.find(decimal) == std::string_view::npos && (other == 0 || utf8.find(other) == std::string_view::npos))
        return false;
    const Grouped found = MakePlain(utf8, decimal, false, plain);
    return found.groups >= 2 || (plain.find(decimal) != std::string::npos && HasNumberForm(plain, decimal));
}

}  // namespace detail

SheetOutcome SheetInteger(std::string_view utf8, char decimal, std::int32_t& value, LoneGroup lone) {
    // Up to nine digits, read as they are checked: a decimal number that
    // every 32-bit integer holds. (A separator other than "." and "," may be
    // a digit, which only the full rules read.)
    if (!utf8.empty() && utf8.size() <= 9 && (decimal == '.' || decimal == ',')) {
        std::int32_t digits = 0;
        bool plain = true;
        for (const char c : utf8) {
            if (!IsDigit(c)) {
                plain = false;
                break;
            }
            digits = digits * 10 + (c - '0');
        }
        if (plain) {
            value = digits;
            return SheetOutcome::kOk;
        }
    }
    return detail::SheetIntegerFull(utf8, decimal, value, lone);
}

SheetOutcome SheetReal(std::string_view utf8, char decimal, double& value, LoneGroup lone) {
    if (SimpleForm(utf8, decimal) != Simple::kNo) {
        try {
            value = RoundToDouble(TextToReal(utf8));
        } catch (const OverflowError&) {
            return SheetOutcome::kTooLarge;
        } catch (const StatementError&) {
            return SheetOutcome::kNotNumber;
        }
        return SheetOutcome::kOk;
    }
    return detail::SheetRealFull(utf8, decimal, value, lone);
}

bool SettlesDecimal(std::string_view utf8, char decimal) {
    switch (SimpleForm(utf8, decimal)) {
        case Simple::kDigits:
            return false;
        case Simple::kDecimal:
            return true;
        case Simple::kNo:
            break;
    }
    return detail::SettlesDecimalFull(utf8, decimal);
}

bool ColumnSettlesDecimal(std::span<const std::string_view> cells, char decimal) {
    return std::any_of(cells.begin(), cells.end(),
                       [decimal](std::string_view cell) { return SettlesDecimal(cell, decimal); });
}

bool ReadsWithOtherMark(std::string_view utf8, char decimal) {
    const char other = OtherMark(decimal);
    if (other == 0 || utf8.find(other) == std::string_view::npos) return false;
    std::string plain;
    MakePlain(utf8, other, false, plain);
    return plain.find(other) != std::string::npos && HasNumberForm(plain, other);
}

}  // namespace sheet
