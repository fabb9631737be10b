// Checks the main window's fixed layout against the fonts this system
// resolves: every label's text fits its box and no label runs into a
// neighbour, and every header text of both grids fits its column. The
// package check runs it in a fresh root, where only the fonts the package
// brings are installed. Prints what it measured, and how Qt's own texts read
// in the user's language; exit status 1 on a fault.
//   window_layout_check [SCREEN.png FILE]
// With a screenshot of the installed program showing FILE, centred on an
// otherwise empty screen, it also checks that each label there has the very
// pixels of the label measured here: the measured window is the one shown.
// With --grab OUT.png it instead waits (at most 30 s) until something stands
// still on the screen, such as the installed program's window, and saves a
// screenshot of the whole screen.

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPixmap>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <cstdio>

#include "tests/ScriptedDialogs.h"
#include "window/Application.h"
#include "window/Unit1.h"

namespace {

bool Uniform(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (image.pixel(x, y) != first) return false;
    return true;
}

int Grab(const QString& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QElapsedTimer clock;
    clock.start();
    QImage previous;
    while (clock.elapsed() < 30000) {
        const QImage now = screen->grabWindow(0).toImage();
        if (!now.isNull() && !Uniform(now) && now == previous) {
            if (!now.save(path)) return std::fprintf(stderr, "could not save %s\n", qPrintable(path)), 1;
            std::printf("%s\n", qPrintable(path));
            return 0;
        }
        previous = now;
        QThread::msleep(300);  // the next look at the screen, not a wait for it
    }
    std::fprintf(stderr, "nothing came to rest on the screen within 30 s\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--grab") == 0) return Grab(QString::fromLocal8Bit(argv[2]));
    window::SetUpApplication(application);
    window::InstallQtTranslations(application, QLocale());
    std::printf("window font: %s %d pt\n", qPrintable(QFontInfo(application.font()).family()),
                application.font().pointSize());
    std::printf("Qt's texts: \"Look in:\" reads \"%s\"\n",
                qPrintable(QCoreApplication::translate("QFileDialog", "Look in:")));

    ScriptedDialogs dialogs;  // every choice cancelled
    TForm1 form(&dialogs);
    if (argc == 3) form.OpenFile(QString::fromLocal8Bit(argv[2]));
    QWidget* client = form.findChild<QWidget*>(QStringLiteral("ClientArea"));
    int faults = 0;
    auto fault = [&faults](const QString& what) {
        std::printf("FAULT %s\n", qPrintable(what));
        ++faults;
    };

    const QList<QLabel*> labels = client->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QLabel* label : labels) {
        const QRect box = label->geometry();
        const int width = label->fontMetrics().horizontalAdvance(label->text());
        std::printf("%s \"%s\": text %d px in %d x %d at %d,%d\n", qPrintable(label->objectName()),
                    qPrintable(label->text()), width, box.width(), box.height(), box.x(), box.y());
        if (width > label->contentsRect().width() || label->fontMetrics().height() > label->contentsRect().height())
            fault(label->objectName() + " is clipped");
        for (const QWidget* other : client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != label && other->geometry().intersects(box))
                fault(label->objectName() + " runs into " + other->objectName());
        }
    }

    for (const char* name : {"StringGrid1", "StringGrid2"}) {
        const auto* grid = form.findChild<QTableView*>(QString::fromLatin1(name));
        const QFontMetrics metrics(grid->horizontalHeader()->font());
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            const QString text = grid->model()->headerData(c, Qt::Horizontal).toString();
            const int width = 2 + metrics.horizontalAdvance(text);  // cells draw 2 px in
            const int column = grid->horizontalHeader()->sectionSize(c);
            std::printf("%s header \"%s\": text %d px in column %d\n", name, qPrintable(text), width, column);
            if (width > column) fault(QStringLiteral("%1 header \"%2\" is clipped").arg(name, text));
        }
    }
    if (argc == 3) {
        const QImage screen(QString::fromLocal8Bit(argv[1]));
        const QImage mine = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Without a window manager the window stands where it placed itself.
        const QPoint origin = QRect(QPoint(0, 0), screen.size()).center() - QPoint(mine.width() / 2, mine.height() / 2);
        for (const QLabel* label : labels) {
            const QRect box(label->mapTo(&form, QPoint(0, 0)), label->size());
            int differing = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    if (screen.pixel(origin + QPoint(x, y)) != mine.pixel(x, y)) ++differing;
            if (differing != 0)
                fault(QStringLiteral("%1 looks different in the screenshot (%2 pixels)")
                          .arg(label->objectName())
                          .arg(differing));
        }
        std::printf("screenshot: compared %lld labels\n", static_cast<long long>(labels.size()));
    }
    std::printf(faults == 0 ? "layout: ok\n" : "layout: %d faults\n", faults);
    return faults == 0 ? 0 : 1;
}
