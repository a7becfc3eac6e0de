#pragma once

#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;
class RecServer;

// The program's icon in the system tray: its tool tip and menu entry with the
// state of the scheduled recording, its menu (open, the recording control
// submenu, exit) and the balloon, shown once per run, saying that the program
// goes on in the background. What the entries do is the window's: the icon
// only asks through its signals, and the window fills the recording submenu.
//
// GUI thread only. Made only when the system offers a tray; a child of the
// window, which is also the menu's parent. The recording-service client is
// not owned.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    // Whether the system offers a tray, unless a test said otherwise.
    static bool available();
    // Test seam: 1 or 0 answers available(); -1 asks the system again.
    static void setAvailableForTest(int available);

    // Builds the icon and its menu, shows the icon and follows recServer.
    TrayIcon(QWidget *window, RecServer *recServer);

    // The recording control submenu, emptied and refilled by the window at
    // every opening.
    QMenu *recMenu() const { return trayRecMenu; }
    // The background balloon, unless it was already shown in this run.
    void showBalloonOnce();
    // What the balloon says now: that scheduled recording goes on only
    // while the recording service records.
    QString balloonText() const;
    // From now on the balloon counts as shown.
    void markBalloonShown();
    // A warning balloon with the text, beside the background one.
    void showWarning(const QString &text);
    void hide();

signals:
    // The open entry, a click or double click on the icon, a click on the balloon.
    void showRequested();
    // The exit entry.
    void quitRequested();

private:
    void updateStatus();

    RecServer *recServer;
    QSystemTrayIcon *tray = nullptr;
    QMenu *trayRecMenu = nullptr;
    QAction *trayRecAction = nullptr; // the submenu's entry; carries the status
    bool balloonShown = false;
};
