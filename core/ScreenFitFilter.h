#pragma once

#include <QMargins>
#include <QObject>
#include <QTimer>

class QWidget;

// Keeps a window that opens at a size of its own (a dialog, or one sized for
// a larger screen) within the available geometry of its screen, frame
// included, so that its title bar and its buttons stay in reach. A window
// manager reports the frame only once the window is on the screen, and not
// always with an event (a window placed where it asked keeps its position,
// its frame grows around it): the window is fitted as it shows, with the
// frame of the window it belongs to standing in for its own, and again when
// its own frame is first seen, looked for a short while after the show.
// Moved later, it stays where it is put. Never consumes an event.
//
// GUI thread only; a child of the window it keeps.
class ScreenFitFilter : public QObject {
    Q_OBJECT

public:
    explicit ScreenFitFilter(QWidget *window);
    ~ScreenFitFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit(const QMargins &frame);
    // Fits again with the window's own frame once it is there.
    void lookForFrame();

    QWidget *window;
    bool frameGuessed = false; // shown before its own frame was reported
    QTimer frameLook;          // while frameGuessed, until frameLooksLeft runs out
    int frameLooksLeft = 0;
};
