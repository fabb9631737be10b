// Start-up: the application, the main window (whose creation puts the
// statement into its start state), the about box created hidden, then the
// event loop until the main window closes.

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QStyleFactory>
#include <csignal>

#include "window/Platform.h"
#include "window/Unit1.h"
#include "window/Unit2.h"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // past the file-size limit a write fails with EFBIG: "Disk full."
    QApplication application(argc, argv);
    window::SetUpApplication(application);

    TForm1 form1;
    TForm2 form2(&form1);
    form1.SetAboutBox(&form2);
    form1.show();
    return application.exec();
}
