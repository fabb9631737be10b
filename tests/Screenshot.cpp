// Takes screenshots of the real window for scripts/screenshot: loads the
// statement file given, then saves main.png, view.png (view mode, status bar
// text), and about.png into the folder given.
//   window_screenshot FILE.dat OUTDIR

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "tests/ScriptedDialogs.h"
#include "window/Application.h"
#include "window/QtText.h"
#include "window/Unit1.h"
#include "window/Unit2.h"

namespace {

// Drives the real window from inside its event loop and grabs it after each change. main builds
// the two forms with scripted dialogs and sets a timer; once exec runs, the timer's steps load the
// file, open and close a cell editor, crop the toolbar, switch to view mode and show the about
// box, with pictures saved in between. Their order matters, since a picture shows the state the
// earlier steps left.
void Save(QWidget* widget, const QString& path) {
    QApplication::processEvents();
    if (!widget->grab().save(path)) std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_screenshot FILE.dat OUTDIR\n");
        return 2;
    }
    window::SetUpApplication(application);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    ScriptedDialogs dialogs;
    // The list of scripted files stays empty, so the open dialog answers with this path.
    dialogs.openFile = QString::fromLocal8Bit(argv[1]);
    dialogs.echo = true;
    TForm1 form1(&dialogs);
    TForm2 form2(&form1);
    form1.SetAboutBox(&form2);
    form1.show();

    QTimer::singleShot(300, [&] {
        QMetaObject::invokeMethod(&form1, "Button4Click");
        form1.activateWindow();
        if (auto* grid = form1.findChild<QWidget*>(QStringLiteral("StringGrid1"))) grid->setFocus();
        Save(&form1, out.filePath(QStringLiteral("main.png")));
        // An open cell editor, as typing shows it.
        if (auto* grid = form1.findChild<QWidget*>(QStringLiteral("StringGrid1"))) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
            QApplication::sendEvent(grid, &press);
            Save(&form1, out.filePath(QStringLiteral("editing.png")));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // Return goes to the focus widget, because the open editor has to receive it, not the
            // grid.
            QApplication::sendEvent(QApplication::focusWidget(), &enter);
        }
        if (auto* strip = form1.findChild<QWidget*>(QStringLiteral("Panel1"))) {
            const QPixmap toolbar = strip->grab(QRect(0, 0, 290, 23));
            // Fast scaling repeats pixels instead of blending them, so they stay sharp: 290 by 23
            // becomes 1160 by 92.
            toolbar.scaled(toolbar.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .save(out.filePath(QStringLiteral("toolbar-x4.png")));
        }
        QMetaObject::invokeMethod(&form1, "N9Click");
        Save(&form1, out.filePath(QStringLiteral("view.png")));
        // Set before ShowModal, so that it fires while the box is up and can grab and close it.
        QTimer::singleShot(300, [&] {
            Save(&form2, out.filePath(QStringLiteral("about.png")));
            form2.accept();
            application.quit();
        });
        form2.ShowModal();
    });
    return application.exec();
}
