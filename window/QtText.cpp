// The QString side of the core's Windows-1251 codec.

#include "window/QtText.h"

#include "statement/Cp1251.h"

namespace window {

QString FromCp1251(std::string_view bytes) {
    // The buffer starts uninitialized; the loop fills it whole, as each byte gives exactly one
    // QChar.
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) *out++ = QChar(statement::cp1251::CodeOf(static_cast<unsigned char>(c)));
    return text;
}

std::string ToCp1251(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // c was read before the step, so the codec gets the high half alone and the low half is
        // passed over.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;  // one '?' a character
        bytes.push_back(statement::cp1251::FromUtf16(c.unicode()));
    }
    return bytes;
}

}  // namespace window
