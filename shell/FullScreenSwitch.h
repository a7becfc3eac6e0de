#pragma once

class QWidget;

// Full screen forgets whether a window was maximised: the switch remembers
// it on the way in, so that the way out gives the window back as it was,
// maximised again, or normal with its own geometry. GUI thread only.
class FullScreenSwitch {
public:
    // Remembers the window's state and shows it full screen.
    void enter(QWidget *window);
    // Shows the window maximised or normal, as it was before enter.
    void leave(QWidget *window) const;

private:
    bool maximised = false;
};
