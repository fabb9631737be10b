// Start-up: the application, the main window (whose creation puts the
// statement into its start state), the about box created hidden, then the
// event loop until the main window closes.

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QStyleFactory>

#include "window/Application.h"
#include "window/Unit1.h"
#include "window/Unit2.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    window::SetUpApplication(application);

    TForm1 form1;
    TForm2 form2(&form1);
    form1.SetAboutBox(&form2);
    form1.show();
    return application.exec();
}
