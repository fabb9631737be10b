#pragma once
// The window's one-line texts: the boxes that take one line of what is
// pasted or dropped into them, and the status panel that shows a path too
// long for it.

#include <QLabel>
#include <QValidator>

namespace window {

// Keeps a line box on one line: of a text pasted or dropped into it, the box
// keeps the first cell, up to its first tab or line end (as a spreadsheet's
// cell editor takes a block), and drops the rest of what came in.
class FirstCellOnly : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// A label that shows its text elided in the middle when it is wider than
// the label, and never asks for more room than it is given: a long path
// leaves the window's size alone.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    void SetFullText(const QString& text);
    const QString& FullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString full_;
};

}  // namespace window
