#pragma once

#include <QMainWindow>
#include <QString>
#include <QtGlobal>

#include <memory>

class ArchivePage;
class DeviceStore;
class DeviceTree;
class DevicesPage;
class HeaderBar;
class ProbeQueue;
class Prompts;
class PtzPanel;
class QAbstractButton;
class QLabel;
class QSplitter;
class QStackedWidget;
class QToolButton;
class RecServer;
class StatusMonitor;
class VideoGrid;
class WebServer;

// The one main window: the header above three pages (0 live page with the
// device list and the main video grid, 1 archive, 2 devices), the background
// services of the other subsystems (probe queue, status monitor, recording-
// service client, disk-health monitor, web server), and every connection
// between them, the registry and the application.
//
// GUI thread only. The registry is not owned; main keeps it alive until the
// window is gone. The services are children of the window. Message boxes go
// through a Prompts object (DialogPrompts unless setPrompts names another);
// the login dialogs of the lock are shown as they are.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(DeviceStore *store, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The logged-in user (empty: nobody) and role; applies the role.
    void setUser(const QString &user, const QString &role);
    // The start with "--tray". The window has no tray icon (yet), so it
    // starts minimised and, while users are active and nobody is logged in,
    // locked: a background start never leaves an unguarded window.
    void startInTray();

    // Connects the grid of an additional-screen window like the main grid.
    void wireGrid(VideoGrid *g);
    // Refreshes the header counters of devices online, devices and channels.
    void updateHeaderInfo();
    // The warning that a folder refused the files, once per process.
    void showFolderBlocked(const QString &preferred, const QString &used);
    // Shows the PTZ panel for the channel; an open panel keeps its place.
    void showPtz(const QString &channelId);
    // Starts, restarts or stops the web server after its settings. A failure
    // is logged; when interactive it is also shown.
    void applyWebSettings(bool interactive);

    // Users switched off, no users, or an administrator logged in.
    bool isAdmin() const;
    // Applies the user and role to the header, the pages and the grid.
    void applyRole();
    // Hides the window's content until somebody logs in.
    void lockScreen();

    // A grid's message holds the hint label for 6 s; statistics arriving
    // meanwhile are not shown, later ones replace the text (the tool tip
    // keeps the message).
    void showGridMessage(const QString &text);
    void showGridStats(int streams, int playing);

    // Not owned; null restores the window's own dialogs.
    void setPrompts(Prompts *prompts);
    // Test seam: replaces the clock (milliseconds since the epoch) of the
    // hint hold and the activity time; nullptr restores the system clock.
    static void setClockForTest(qint64 (*now)());

private:
    HeaderBar *buildHeader();
    QWidget *buildLivePage();
    QWidget *buildBottomBar();
    void connectServices();
    void restoreWindowState();
    void openDevicesPageWhenEmpty();
    bool usersActive() const;
    void updateClock();

    DeviceStore *store;
    ProbeQueue *probeQueue = nullptr;
    StatusMonitor *statusMonitor = nullptr;
    HeaderBar *header = nullptr;
    QAbstractButton *devicesTab = nullptr;
    QStackedWidget *pages = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *leftPanel = nullptr;
    QWidget *bottomBar = nullptr;
    DeviceTree *tree = nullptr;
    VideoGrid *grid = nullptr;
    DevicesPage *devicesPage = nullptr;
    ArchivePage *archivePage = nullptr;
    RecServer *recServer = nullptr;
    PtzPanel *ptzPanel = nullptr;
    WebServer *webServer = nullptr;
    QString webSignature;
    QToolButton *recButton = nullptr;
    bool quitting = false;
    QLabel *clockLabel = nullptr;
    QLabel *infoLabel = nullptr;
    QLabel *hintLabel = nullptr;
    qint64 messageUntil = 0;
    QString userName;
    QString userRole;
    QToolButton *userButton = nullptr;
    QToolButton *settingsButton = nullptr;
    QToolButton *exportsButton = nullptr;
    bool locked = false;
    bool exitConfirmed = false;
    qint64 lastActivity = 0;

    std::unique_ptr<Prompts> ownPrompts;
    Prompts *prompts = nullptr;
};
