#pragma once
// Numbers as spreadsheets write them into text files, read with the core's
// own conversions: the spreadsheet's text is first made the core's number
// text, so that a value imports exactly as the same text typed into the
// window would save.
//
// Made plain are: blanks around the number; grouping between groups of three
// digits of the integer part (U+00A0, U+202F, U+2009 or a blank, or the one
// of "." and "," that is not the decimal separator); U+2212 as the minus
// sign; for a whole number, a fraction of zeros ("5,0"). Real columns also
// take "INF", "-INF" and "NAN" as the tool prints them. Anything else (a
// percent or currency sign, words) is refused; whole numbers take decimal
// digits only, so "$10" is never the core's hexadecimal 16.
//
// The other mark groups only where it cannot be the decimal separator: in
// two or more groups ("1,500,000"), before the decimal separator
// ("1,500.25"), or in a column whose other cells settle that the decimal
// separator is the one in force (SettlesDecimal). A lone "1,500" under "."
// reads 1500 only when grouping is known (LoneGroup::kGrouping); else it
// is kAmbiguous, for it is 1.5 in a table written with ",".
//
// Every function here works on one cell or one column, with no state, so
// that a paste into the window can read cells by the same rules.

#include <cstdint>
#include <span>
#include <string_view>

namespace sheet {

enum class SheetOutcome {
    kOk,
    kNotNumber,
    kTooLarge,
    kAmbiguous,  // a lone group of the other mark: the value read as grouping, which is not known
};

// Whether a lone group of the other mark ("1,500" under ".") is grouping:
// kGrouping once the decimal separator was given (--separator) or the
// column settles it.
enum class LoneGroup { kAsk, kGrouping };

// With `decimal` the core's decimal separator. On kAmbiguous `value` holds
// the grouping reading.
SheetOutcome SheetInteger(std::string_view utf8, char decimal, std::int32_t& value, LoneGroup lone = LoneGroup::kAsk);
SheetOutcome SheetReal(std::string_view utf8, char decimal, double& value, LoneGroup lone = LoneGroup::kAsk);

// "," for ".", "." for ",", 0 for any other decimal separator.
char OtherMark(char decimal);

// Whether a cell shows that its column writes `decimal` for decimals and so
// groups by the other mark: it holds `decimal` in a number that reads
// ("2,5" under ","), or two or more groups of the other mark.
bool SettlesDecimal(std::string_view utf8, char decimal);

// The same for a column's cells: whether any of them settles it.
bool ColumnSettlesDecimal(std::span<const std::string_view> cells, char decimal);

// Whether a cell that does not read with `decimal` reads as a number with
// the other mark for decimals: the table was written under another locale.
bool ReadsWithOtherMark(std::string_view utf8, char decimal);

namespace detail {
// The full rules alone, without the quick reading of plain digits; for
// tests and benchmarks.
SheetOutcome SheetIntegerFull(std::string_view utf8, char decimal, std::int32_t& value, LoneGroup lone);
SheetOutcome SheetRealFull(std::string_view utf8, char decimal, double& value, LoneGroup lone);
bool SettlesDecimalFull(std::string_view utf8, char decimal);
}  // namespace detail

}  // namespace sheet
