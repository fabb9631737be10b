// The Windows-1251 codec of the window layer.

#include "window/Cp1251.h"

#include <QHash>
#include <QStringDecoder>
#include <array>

namespace window {
namespace {

// The two directions of the codec. The array has an entry for each byte value; the hash holds only
// bytes from 0x80 up, as ToCp1251 passes lower codes through itself.
struct Cp1251Tables {
    std::array<QChar, 256> toUnicode{};
    QHash<char16_t, char> fromUnicode;
};

// Built once from Qt's own Windows-1251 decoder; 0x98, which the code page
// leaves unassigned, stays U+0098.
const Cp1251Tables& Tables() {
    static const Cp1251Tables tables = [] {
        Cp1251Tables t;
        QStringDecoder decoder("windows-1251");
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            QString one = decoder.isValid() ? decoder.decode(QByteArrayView(&byte, 1)) : QString();
            QChar c = one.size() == 1 ? one.at(0) : QChar(b);
            if (c == QChar::ReplacementCharacter) c = QChar(b);
            // Without a decoder the letters come by rule, since 0xC0 to 0xFF run in step with
            // U+0410 to U+044F: 0xE0 gives 0x410 + 0x20 = U+0430. Other bytes keep their own value
            // as the code.
            if (b >= 0xC0 && !decoder.isValid()) c = QChar(0x410 + b - 0xC0);
            t.toUnicode[static_cast<std::size_t>(b)] = c;
            if (b >= 0x80) t.fromUnicode.insert(c.unicode(), byte);
        }
        return t;
    }();
    return tables;
}

}  // namespace

QString FromCp1251(std::string_view bytes) {
    const auto& table = Tables().toUnicode;
    QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    // Where char is signed, a byte from 0x80 up would be a negative index without the cast.
    for (const char c : bytes) *out++ = table[static_cast<unsigned char>(c)];
    return text;
}

std::string ToCp1251(const QString& text) {
    const auto& table = Tables().fromUnicode;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            bytes.push_back(static_cast<char>(c.unicode()));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes.push_back('?');  // one character outside the code page
            ++i;
        } else {
            // A surrogate without its partner also ends here, and as the table has no entry for
            // it, becomes '?'.
            bytes.push_back(table.value(c.unicode(), '?'));
        }
    }
    return bytes;
}

}  // namespace window
