/*
 * Builds a fixed set of child widgets once, in the constructor, and then reuses the same dialog
 * for every showing. ShowModal blocks in a nested event loop until Button1Click or the close box
 * ends it. The placed_ flag carries over between showings, so only the first one positions the
 * window.
 */
#include "window/Unit2.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSvgWidget>

#include "window/Placement.h"

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("О программе."));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    resize(419, 280);

    Image1 = new QSvgWidget(QStringLiteral(":/about.svg"), this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(99, 8, 201, 169);  // the picture is stretched to the control

    QFont bold = font();
    bold.setBold(true);
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);

    Label1 = new QLabel(QStringLiteral("Деманстрационный пример к Тарвик "
                                       "\"Проектирование меню, панели инструментов и строки состояния\"."),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 184, 370, 26);
    Label1->setWordWrap(true);
    Label2 = new QLabel(QStringLiteral("Ведомость 1.0: учебная программа, 2026 г."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(88, 224, 228, 13);
    for (QLabel* label : {Label1, Label2}) {
        label->setFont(bold);
        label->setPalette(blue);
        label->setForegroundRole(QPalette::WindowText);  // not the button face's text colour
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Must follow setFont: the size is taken from the text in bold and replaces the 228 by 13 set
    // above, while the position 88, 224 stays.
    Label2->adjustSize();

    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(168, 247, 75, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
}

void TForm2::ShowModal() {
    // Later calls skip this, which keeps the place the user moved the box to.
    if (!placed_) {
        placed_ = true;
        window::PlaceCentred(*this);
    }
    Button1->setFocus();
    exec();
}

void TForm2::Button1Click() {
    // Hides the dialog and makes exec() in ShowModal return; the object lives on.
    accept();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // QDialog would reject on Esc, so the key is consumed before the base class sees it.
    if (event->key() == Qt::Key_Escape) {  // Esc does nothing here
        event->accept();
        return;
    }
    // Other keys must reach QDialog, which makes Enter press the default button.
    QDialog::keyPressEvent(event);
}
