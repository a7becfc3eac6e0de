#pragma once

#include "shell/FullScreenSwitch.h"
#include "shell/TextQuestion.h"

#include <QMainWindow>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <memory>

class ArchivePage;
class BottomBar;
class CoalescedCall;
class DeviceStore;
class DeviceTree;
class DevicesPage;
class ElidedLabel;
class HeaderBar;
class MonitorWindow;
class ProbeQueue;
class Prompts;
class PtzPanel;
class QAbstractButton;
class QComboBox;
class QLabel;
class QMenu;
class QScreen;
class QSplitter;
class QStackedWidget;
class QToolButton;
class RecServer;
class ScreenWalls;
class StatusMonitor;
class TrayIcon;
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
//
// The methods live in one source file per concern (MainWindow.cpp for the
// construction and wiring, MainWindowViews.cpp, MainWindowTray.cpp, …); the
// bottom bar, the tray icon and the walls on additional screens are helper
// classes of their own (BottomBar, TrayIcon, ScreenWalls).
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(DeviceStore *store, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The logged-in user (empty: nobody) and role; applies the role.
    void setUser(const QString &user, const QString &role);
    // The start with "--tray": hidden in the tray when there is one; without
    // a tray minimised and, while users are active and nobody is logged in,
    // locked, so a background start never leaves an unguarded window.
    void startInTray();
    void hideToTray();
    // Asks for a login first when one is needed; a cancelled login leaves
    // the window hidden.
    void showFromTray();
    // Sets quitting while the window closes, so it does not hide to the tray.
    void quitApp();
    // The end the system asked for (a termination signal): whatever is open
    // ends, and the window closes without any question, saving what it saves
    // at every exit and stopping recordings and exports. The close may come
    // only once the event loop has ended: main then calls closeAfterEnd.
    void endSession();
    void closeAfterEnd();
    // The display went away under the program: without closing any window,
    // recordings are stopped and the registry is written. Once; nothing is
    // asked.
    void endWithoutDisplay();
    // "app/closeToTray", default on.
    static bool closeToTray();
    static void setCloseToTray(bool on);
    // Administrator actions reachable from the tray while a login is pending
    // or the screen is locked: true once somebody logged in as administrator
    // (the login is asked here), or at once when no login is pending.
    bool trayAdminAllowed();

    // Full screen shows the live page's grid alone; leaving it gives the
    // window back maximised, or normal with its geometry, as it was before.
    void toggleFullscreen();
    void setPanelHidden(bool hidden);

    // Views of the main grid, kept in the registry.
    void switchView(const QString &viewId);
    void refreshViews();
    void saveCurrentView();
    void setLayoutName(const QString &name);
    void fillScreensMenu(QMenu *menu);

    // Windows on additional screens, one per screen name.
    // Applies the registry's monitor records to the present screens: the main
    // window moves to its saved screen, records to open get their windows,
    // windows of records switched off or of the main screen close.
    void applyMonitorConfig();
    // Opens the screen's window, or shows the open one again; an empty view id
    // means the record's view or a free one.
    void openMonitor(QScreen *screen, const QString &viewId);
    // Closed by the program, the screen's record keeps autoOpen.
    void closeMonitor(const QString &screenName, bool byProgram);
    static QString screenTitle(QScreen *screen);
    // The wanted view when it exists and is free, else a new "Монитор N" view.
    QString freeViewFor(const QString &screenName, const QString &wantedView);
    // A window on an additional screen other than screenName shows the view.
    bool viewBusy(const QString &viewId, const QString &screenName) const;
    // The live window of a screen, or null.
    MonitorWindow *monitorWindow(const QString &screenName) const;

    // The recording service's state on the header button, and its control
    // menu, rebuilt at every opening (the header button and the tray).
    void updateSchedBtn();
    void fillSchedMenu(QMenu *menu);

    // The settings window for administrators, then what it changed is applied:
    // decoding, views, monitors, web interface, users.
    void openSettings(bool showMonitors, bool showRecording);

    // Connects the grid of an additional-screen window like the main grid.
    void wireGrid(VideoGrid *g);
    void wireGridCommands(VideoGrid *g);
    // Refreshes the header counters of devices online, devices and channels.
    void updateHeaderInfo();
    // How often the header counters were computed; tests count a burst's here.
    int headerUpdates() const { return headerUpdateCount; }
    // The warning that a folder refused the files, once per process.
    void showFolderBlocked(const QString &preferred, const QString &used,
                           const QString &reason = QString());
    // Shows the PTZ panel for the channel; an open panel keeps its place.
    void showPtz(const QString &channelId);
    // Starts, restarts or stops the web server after its settings. A failure
    // is logged and kept for the settings page; when interactive it is shown
    // in a warning, else told once on the bottom bar (or in a tray balloon
    // while the window is hidden in the tray).
    void applyWebSettings(bool interactive);

    // Users switched off, no users, or an administrator logged in.
    bool isAdmin() const;
    // The logged-in user's name; empty when nobody is.
    QString currentUser() const { return userName; }
    // Applies the user and role to the header, the pages and the grid.
    void applyRole();
    // Hides the window's content until somebody logs in.
    void lockScreen();
    // Another login; a cancelled one keeps the current user.
    void switchUser();
    // The idle check of the auto-lock; run every 5 s by the window's timer.
    void checkIdle();

    // A grid's message holds the hint label for 6 s; statistics arriving
    // meanwhile are not shown, later ones replace the text and the tool tip.
    void showGridMessage(const QString &text);
    void showGridStats(int streams, int playing);

    // Not owned; null restores the window's own dialogs.
    void setPrompts(Prompts *prompts);
    // The one-line text prompt of the views menus (also of the walls opened
    // from now on) and the custom grid. Test seam; an empty function restores
    // the input dialog.
    using TextPrompt = TextQuestion::Answer;
    void setTextPrompt(TextPrompt prompt);
    // Test seam: replaces the web server; the window takes it as a child.
    void setWebServer(WebServer *server);
    // Test seam: whether the system offers a tray, read by the constructor.
    // -1 restores asking the system.
    static void setTrayAvailableForTest(int available);
    // Test seam: replaces the clock (milliseconds since the epoch) of the
    // hint hold and the activity time; nullptr restores the system clock.
    static void setClockForTest(qint64 (*now)());

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Milliseconds since the epoch, from the test clock when one is set.
    static qint64 now();
    HeaderBar *buildHeader();
    void setupTray();
    void tellWebStartFailed(const QString &error);
    void newView();
    void renameView();
    void deleteView();
    void customGrid();
    void setHwDecode(bool on);
    QWidget *buildLivePage();
    BottomBar *buildBottomBar();
    void connectServices();
    void restoreWindowState();
    void openDevicesPageWhenEmpty();
    bool usersActive() const;
    void updateClock();
    void runSettings(bool showMonitors, bool showRecording);
    void openMonitorInWindow(QScreen *screen);
    QVector<VideoGrid *> allGrids() const;
    QVector<MonitorWindow *> liveMonitors() const;
    bool confirmExit();
    // The window closes without hiding or asking: the system ends the program.
    bool sessionEnds() const;
    bool saveAtExit();
    QString writeAtExit();

    DeviceStore *store;
    ProbeQueue *probeQueue = nullptr;
    StatusMonitor *statusMonitor = nullptr;
    HeaderBar *header = nullptr;
    QAbstractButton *devicesTab = nullptr;
    QStackedWidget *pages = nullptr;
    QSplitter *splitter = nullptr;
    QWidget *leftPanel = nullptr;
    BottomBar *bottomBar = nullptr;
    DeviceTree *tree = nullptr;
    VideoGrid *grid = nullptr;
    DevicesPage *devicesPage = nullptr;
    ArchivePage *archivePage = nullptr;
    RecServer *recServer = nullptr;
    PtzPanel *ptzPanel = nullptr;
    WebServer *webServer = nullptr;
    QString webSignature;
    QString webStartError; // why the last start failed; empty while it runs or is off
    QToolButton *recButton = nullptr;
    bool quitting = false;
    bool endRequested = false; // a termination request came: nobody answers questions
    bool ended = false;        // the close went through
    bool loopEnded = false;    // the event loop has returned: main shuts down
    QLabel *clockLabel = nullptr;
    ElidedLabel *infoLabel = nullptr;
    QLabel *hintLabel = nullptr;
    qint64 messageUntil = 0;
    QString userName;
    QString userRole;
    QToolButton *userButton = nullptr;
    QToolButton *settingsButton = nullptr;
    QToolButton *exportsButton = nullptr;
    bool locked = false;
    bool loginNeeded = false;
    // The exit's administrator password was given, for whoever is at the
    // program: a new user, a lock or a hide into the tray asks it again.
    bool exitConfirmed = false;
    qint64 lastActivity = 0;

    QComboBox *viewsCombo = nullptr;
    bool loadingView = false;
    bool panelHidden = false;
    FullScreenSwitch fullScreen; // the state full screen gives back

    ScreenWalls *walls = nullptr; // the windows on additional screens

    TrayIcon *tray = nullptr; // null when the system offers no tray
    TextPrompt textPrompt;

    std::unique_ptr<Prompts> ownPrompts;
    Prompts *prompts = nullptr;

    // Registry signals come in bursts (a status round, an import): the
    // header is counted once per burst.
    CoalescedCall *headerRefresh = nullptr;
    int headerUpdateCount = 0;
};
