#pragma once
// Where the program's windows first show: the main window, the about box.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace window {

// The top-left corner for a frame of `frame` size centred on `desktop` (all
// screens together). A frame larger than the screen would have that corner,
// and with it the title bar, the menus and the toolbar, outside every
// screen's `available` area (the screen less its panels): then the corner
// goes to the nearest point of `home`, the available area of the screen at
// the desktop's centre, and the frame hangs over the right and bottom edges.
QPoint CentredFramePosition(const QRect& desktop, const QList<QRect>& available, const QRect& home, QSize frame);

// Moves a top-level window there. Called before the window is first shown,
// the corner is the frame's, to which the window manager adds its frame; as
// the frame is not known yet, the window's own size stands for it.
void PlaceCentred(QWidget& window);

}  // namespace window
