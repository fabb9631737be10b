#include "window/LineBoxes.h"

#include <QFontMetrics>
#include <QRegularExpression>
#include <algorithm>

namespace window {

QValidator::State FirstCellOnly::validate(QString& input, int& pos) const {
    // The box never holds a tab or a line end, so the first one came with
    // the text just put in before the caret: from there to the caret goes.
    static const QRegularExpression kBreak(QStringLiteral("[\t\n\r]"));
    const qsizetype at = input.indexOf(kBreak);
    if (at < 0) return Acceptable;
    const qsizetype end = std::max<qsizetype>(pos, at + 1);
    input.remove(at, end - at);
    pos = static_cast<int>(at);
    // What came after the caret may hold one more break (a drop in the middle).
    return validate(input, pos);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
    SetFullText(text);
}

void ElidedLabel::SetFullText(const QString& text) {
    full_ = text;
    Elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidedLabel::Elide() {
    // A framed label without an indent of its own indents by half an "x".
    const int indent = this->indent() >= 0 ? this->indent()
                       : frameWidth() > 0  ? fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2
                                           : 0;
    const int width = contentsRect().width() - 2 * margin() - indent;
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width, 0));
    if (shown != text()) setText(shown);
}

}  // namespace window
