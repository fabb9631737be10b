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
// percent or currency sign, words) is left to the core, which refuses it.

#include <cstdint>
#include <string_view>

namespace sheet {

enum class SheetOutcome { kOk, kNotNumber, kTooLarge };

// With `decimal` the core's decimal separator.
SheetOutcome SheetInteger(std::string_view utf8, char decimal, std::int32_t& value);
SheetOutcome SheetReal(std::string_view utf8, char decimal, double& value);

}  // namespace sheet
