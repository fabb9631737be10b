#pragma once
// TForm2, the about box: created hidden at start-up, shown modally by the
// main window's "О программе", hidden again (never destroyed) by its "Ok"
// button or its close box, so it comes back where and as large as it was.

#include <QDialog>

class QLabel;
class QPushButton;
class QSvgWidget;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // Shows the box modally until it is closed; centred the first time.
    void ShowModal();

public slots:
    void Button1Click();  // "Ok": closes the box

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool placed_ = false;
    QSvgWidget* Image1 = nullptr;    // the picture
    QLabel* Label1 = nullptr;        // the program's description
    QLabel* Label2 = nullptr;        // the attribution line
    QPushButton* Button1 = nullptr;  // "Ok"
};
