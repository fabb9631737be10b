/*
 * Centres a window on the area all screens span together. PlaceCentred gathers the screens'
 * rectangles from Qt, and CentredFramePosition does the arithmetic on plain values, without
 * touching a window or screen. The result is a top-left corner in desktop coordinates.
 */
#include "window/Placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace window {

QPoint CentredFramePosition(const QRect& desktop, const QList<QRect>& available, const QRect& home, QSize frame) {
    const QPoint centred = desktop.center() - QPoint(frame.width() / 2, frame.height() / 2);
    const bool reachable =
        std::any_of(available.begin(), available.end(), [&](const QRect& area) { return area.contains(centred); });
    // An empty home has its right edge left of its left one, bounds std::clamp must not be given.
    if (reachable || home.isEmpty()) return centred;
    return {std::clamp(centred.x(), home.left(), home.right()), std::clamp(centred.y(), home.top(), home.bottom())};
}

void PlaceCentred(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) return;
    const QRect desktop = screen->virtualGeometry();
    const QScreen* middle = QGuiApplication::screenAt(desktop.center());
    // Screens of unequal size or offset can leave the desktop's centre on none of them.
    if (middle == nullptr) middle = screen;
    QList<QRect> available;
    for (const QScreen* s : screen->virtualSiblings()) available.append(s->availableGeometry());
    const QPoint corner =
        CentredFramePosition(desktop, available, middle->availableGeometry(), window.frameGeometry().size());
    window.move(corner);
}

}  // namespace window
