#pragma once
// Which decimal separator real texts use when nobody chose one: the window
// and statement-tool both ask here, so that a file processed in one reads
// the same in the other under the same locale.

namespace statement {

// Whether `separator` can stand between the digits of real texts without
// making a text mean two things or breaking a TSV line: not a digit, a sign
// ('+', '-'), an exponent letter ('E', 'e'), the hexadecimal mark '$', a
// blank, a tab or another control character.
bool IsUsableDecimalSeparator(char separator) noexcept;

// The decimal point of the user's locale as the C library resolves the
// environment (LC_ALL, then LC_NUMERIC, then LANG), when it is one usable
// byte; '.' otherwise, also when the system lacks the locale named, as every
// C program there falls back to the C locale. Reads the environment on each
// call and changes no process-wide locale.
char LocaleDecimalSeparator() noexcept;

}  // namespace statement
