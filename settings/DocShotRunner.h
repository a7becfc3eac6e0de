#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <utility>

class DeviceStore;
class QImage;
class QMainWindow;
class QTabWidget;
class QWidget;

namespace DocShots {

// The documentation run's sequence of timed steps and its picture taking.
// Each step waits its delay, counted from the previous step's action, then
// runs; after the last one the application quits. Lives until then.
//
// GUI thread only. Windows are held weakly: one closed meanwhile is skipped.
class Runner : public QObject {
    Q_OBJECT

public:
    Runner(QMainWindow *window, DeviceStore *store, const QString &folder,
           QObject *parent = nullptr);

    void add(int delayMs, std::function<void()> action);
    // Starts the next step's timer; with none left, quits the application.
    void next();

    // Raises the widget's window and writes its picture as folder/name.png
    // (a failure to write is only logged).
    void save(QWidget *widget, const QString &name) const;
    // Saves the widget after the delay when it still exists, then closes it
    // when asked to.
    void saveLater(QWidget *widget, const QString &name, int delayMs, bool close);
    // A window of the run: on top, shown, and placed beside the main window.
    void present(QWidget *widget) const;
    // Clicks the first visible button of the main window with that text.
    void clickPage(const QString &text) const;

    // Null once the main window is gone.
    QMainWindow *mainWindow() const;
    DeviceStore *registry() const { return store; }

    // What save writes: the screen's picture of the widget's frame with the
    // current framebuffer of each visible OpenGL widget inside painted at its
    // place, as a screen capture may not see them; or, when that picture is
    // empty or blank, rendered.
    static QImage picture(QWidget *widget);
    // True for an empty picture and for one without a pixel brighter than
    // 11R + 16G + 5B = 287 once scaled down to 32 x 32.
    static bool isBlank(const QImage &grab);
    // The widget drawn by itself (no window border), with the current
    // framebuffer of each visible OpenGL widget inside painted at its place.
    static QImage rendered(QWidget *widget);
    // Paints those framebuffers into image, whose top left lies at origin
    // (global coordinates).
    static void drawViews(QImage &image, QWidget *widget, const QPoint &origin);

    // Switches to the settings tab; on the web interface's tab (found by its
    // title) the port and the local addresses are first replaced by
    // demonstration values.
    static void showSettingsTab(QTabWidget *tabs, int index);
    // Spin boxes showing 18089 show 8088; then every label with "://" gets
    // its addresses replaced by maskedAddresses.
    static void maskWebPage(QWidget *page);
    // Every run of addresses becomes the one demonstration address, followed
    // by the text's own kind of line break.
    static QString maskedAddresses(const QString &text);

private:
    QPointer<QMainWindow> window;
    DeviceStore *store;
    QString folder;
    int index = 0;
    QVector<std::pair<int, std::function<void()>>> steps;
};

} // namespace DocShots
