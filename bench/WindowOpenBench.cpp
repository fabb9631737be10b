// How long opening a statement takes in the real window: from the chosen
// file to the first rows painted, processing included; then how long the
// processing command alone takes.
//   window_open_bench FILE.dat [RUNS]   (run on a real or the offscreen platform)

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "tests/ScriptedDialogs.h"
#include "window/Application.h"
#include "window/QtText.h"
#include "window/StringGrid.h"
#include "window/Unit1.h"

namespace {

// Notes when the grid's cells were painted.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Asks for a paint of `viewport` and waits for it, at most ten seconds: a
// viewport that is hidden or unchanged may never paint.
bool WaitForPaint(PaintWatch& watch, QWidget* viewport) {
    watch.painted = false;
    viewport->update();
    QDeadlineTimer deadline(10000);
    while (!watch.painted && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!watch.painted) std::fprintf(stderr, "window_open_bench: no paint within 10 s\n");
    return watch.painted;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_open_bench FILE.dat [RUNS]\n");
        return 2;
    }
    window::SetUpApplication(application);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    ScriptedDialogs dialogs;
    dialogs.openFile = QString::fromLocal8Bit(argv[1]);
    dialogs.echo = true;
    TForm1 form(&dialogs);
    form.show();
    QApplication::processEvents();
    auto* grid = form.findChild<window::StringGrid*>(QStringLiteral("StringGrid1"));
    PaintWatch watch;
    grid->viewport()->installEventFilter(&watch);

    std::vector<double> times, processTimes;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        form.Button4Click();
        if (!WaitForPaint(watch, grid->viewport())) return 1;
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        // A scroll to the far end must not walk the rows either.
        QElapsedTimer scroll;
        scroll.start();
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        if (!WaitForPaint(watch, grid->viewport())) return 1;
        grid->verticalScrollBar()->setValue(0);
        const double scrolled = static_cast<double>(scroll.nsecsElapsed()) / 1e6;
        QElapsedTimer processing;
        processing.start();
        form.Button6Click();
        processTimes.push_back(static_cast<double>(processing.nsecsElapsed()) / 1e6);
        std::printf("run %d: open to first paint %.0f ms, scroll to the end %.1f ms, processing %.0f ms, rows %d\n",
                    run + 1, times.back(), scrolled, processTimes.back(), grid->model()->rowCount());
    }
    std::sort(times.begin(), times.end());
    std::sort(processTimes.begin(), processTimes.end());
    std::printf("median open to first paint: %.0f ms\n", times[times.size() / 2]);
    std::printf("median processing: %.0f ms\n", processTimes[processTimes.size() / 2]);
    return 0;
}
