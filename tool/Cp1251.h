#pragma once
// Windows-1251 <-> UTF-8 for the command-line tool's boundary. The byte 0x98,
// which Windows-1251 leaves unassigned, maps to U+0098 and back.

#include <string>
#include <string_view>

namespace statement::cp1251 {

// Appends the UTF-8 form of Windows-1251 `text` to `out`.
void AppendUtf8(std::string_view text, std::string& out);

std::string ToUtf8(std::string_view text);

// Writes the UTF-8 form of `text` at `out`, which must have room for three
// bytes per input byte and one more; returns the end.
char* WriteUtf8(std::string_view text, char* out);

// Windows-1251 form of UTF-8 `text`; a character Windows-1251 lacks, or a
// malformed byte, becomes '?'.
std::string FromUtf8(std::string_view text);
// The same into `out`, replacing its text and keeping its storage.
void FromUtf8(std::string_view text, std::string& out);

}  // namespace statement::cp1251
