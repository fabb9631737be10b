#pragma once
// Qt's start where no display can be had. Qt's own way is an abort (exit
// status 134) after a page of advice about reinstalling; this program says
// in one line that it cannot open the display and exits with status 1.

namespace app {

// The exit status of a start without a display.
inline constexpr int kExitNoDisplay = 1;

// Holds Qt's messages while the application object is made. A fatal one (no
// platform could start: no X server, DISPLAY not set, a platform Qt lacks)
// ends the program at once with one line on standard error, "statement:
// cannot open the display ...", and kExitNoDisplay. Release (or the end of
// the object) hands the others on as they came and puts Qt's handler back.
// Whatever platform Qt picks (-platform, QT_QPA_PLATFORM, Wayland or X11)
// is Qt's to pick: offscreen needs no display and starts as ever.
class PlatformStart {
public:
    PlatformStart();
    ~PlatformStart();
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

    void Release();

private:
    bool holding_ = true;
};

}  // namespace app
