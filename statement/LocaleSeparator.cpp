#include "statement/LocaleSeparator.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace statement {

bool IsUsableDecimalSeparator(char separator) noexcept {
    const auto byte = static_cast<unsigned char>(separator);
    if (byte < 0x20 || byte == 0x7F) return false;  // tab, newline and the other controls
    return std::strchr("0123456789+-Ee$ ", separator) == nullptr;
}

char LocaleDecimalSeparator() noexcept {
    // A locale object of its own: setlocale would change the whole process,
    // and the core's worker threads format numbers meanwhile.
    const locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (numeric == static_cast<locale_t>(nullptr)) return '.';
    const char* point = ::nl_langinfo_l(RADIXCHAR, numeric);
    const char separator = point != nullptr && point[0] != '\0' && point[1] == '\0' ? point[0] : '.';
    ::freelocale(numeric);
    return IsUsableDecimalSeparator(separator) ? separator : '.';
}

}  // namespace statement
