#pragma once

#include "shell/FullScreenSwitch.h"
#include "shell/TextQuestion.h"

#include <QString>
#include <QWidget>

#include <functional>

class DeviceStore;
class QComboBox;
class QLabel;
class QScreen;
class VideoGrid;

// The video wall of one additional screen: a thin bar (screen title, view,
// new view, layout, full screen, close) above its own grid, which shows one
// saved view of the registry and writes every change back into it. The main
// window decides which screens get a window and connects its grid.
//
// GUI thread only. The registry is not owned. The window deletes itself when
// closed.
class MonitorWindow : public QWidget {
    Q_OBJECT

public:
    // isBusy answers whether a view is shown in another window; may be empty.
    MonitorWindow(DeviceStore *store, const QString &screenName, const QString &viewId,
                  std::function<bool(const QString &)> isBusy);
    ~MonitorWindow() override;

    // Titles the window after the screen and shows it maximised there.
    void showOnScreen(QScreen *screen);
    void refreshViews();
    void switchView(const QString &viewId);
    // Writes the grid's layout, cells and stream modes into the view.
    void save();
    void toggleFullscreen();

    // The one-line prompt of the new-view action. Test seam; an empty
    // function restores the input dialog.
    using TextPrompt = TextQuestion::Answer;
    void setTextPrompt(TextPrompt prompt);

    QString screenName;
    QString viewId;
    // Set by the main window before it closes the window: the view is saved,
    // but closedByUser is not emitted, so the screen's record keeps autoOpen.
    bool closingByProgram = false;
    QLabel *titleLabel = nullptr;
    QComboBox *viewBox = nullptr;
    QComboBox *layoutBox = nullptr;
    VideoGrid *grid = nullptr;

signals:
    void closedByUser(const QString &screenName);
    void viewChanged(const QString &screenName, const QString &viewId);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void chooseView(int index);
    void newView();
    void enterFullscreen();
    void leaveFullscreen();
    void selectLayout(const QString &name, bool firstWhenMissing);

    DeviceStore *store;
    std::function<bool(const QString &)> isBusy;
    bool loading = false; // a view is being loaded: grid changes are not saved
    FullScreenSwitch fullScreen;
    TextPrompt textPrompt;
};
