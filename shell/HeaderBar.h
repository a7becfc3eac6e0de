#pragma once

#include <QWidget>

class ElidedLabel;
class QAbstractButton;
class QAction;
class QButtonGroup;
class QLabel;
class QToolButton;

// The dark bar across the top of the main window: logo, the page tabs
// "Просмотр", "Архив" and "Устройства", the device and channel counters, the
// clock, and the buttons for the logged-in user, archive export jobs, the
// recording service, settings and full screen. The bar only builds and shows
// its widgets; the main window connects them and fills the texts. The tab
// texts are fixed: the documentation run finds the tabs by them.
//
// GUI thread only.
class HeaderBar : public QWidget {
    Q_OBJECT

public:
    // Tab ids, equal to the main window's page indexes.
    static constexpr int kLiveTab = 0;
    static constexpr int kArchiveTab = 1;
    static constexpr int kDevicesTab = 2;

    explicit HeaderBar(QWidget *parent = nullptr);

    // The small tool button of the header and the bottom bar: a theme icon
    // in the text colour at 20 px, auto-raise.
    static QToolButton *iconBtn(const QString &icon, const QString &toolTip, QWidget *parent,
                                bool checkable);

    // The export button after the archive's export jobs changed: visible
    // while the export window lists jobs, with the count and the accent
    // icon while some are queued or running.
    void showExports(int active, int total);
    // The user button's name, cut with "…" past a width that keeps the
    // header within a laptop's screen; the tip gives the role, and the whole
    // name when it was cut.
    void showUser(const QString &name, const QString &roleTitle);

    QButtonGroup *tabs = nullptr; // exclusive; ids kLiveTab .. kDevicesTab
    QAbstractButton *devicesTab = nullptr;
    ElidedLabel *infoLabel = nullptr;
    QLabel *clockLabel = nullptr;
    QToolButton *userButton = nullptr;
    QAction *switchUserAction = nullptr; // entries of the user button's menu
    QAction *lockAction = nullptr;
    QToolButton *exportsButton = nullptr;
    QToolButton *recButton = nullptr;
    QToolButton *settingsButton = nullptr;
    QToolButton *fullScreenButton = nullptr;
};
