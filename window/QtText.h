#pragma once
// The Windows-1251 boundary between the core's texts and Qt's, over the
// core's codec.

#include <QString>
#include <string>
#include <string_view>

namespace window {

// Windows-1251 bytes to a QString and back; a character Windows-1251 lacks
// becomes '?'.
QString FromCp1251(std::string_view bytes);
std::string ToCp1251(const QString& text);

}  // namespace window
