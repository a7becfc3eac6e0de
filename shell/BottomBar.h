#pragma once

#include <QWidget>

class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

// The bar under the main grid on the live page: the button hiding the device
// list, the saved views with their menu, twelve quick layout buttons and the
// menu of the other layouts, the hint label, the menu of additional screens,
// the stream-information and hardware-decoding toggles, and the clear-grid
// and full-screen buttons. The bar builds its widgets and shows which layout
// is on and whether the device list is hidden; the main window connects the
// widgets and fills the views.
//
// GUI thread only.
class BottomBar : public QWidget {
    Q_OBJECT

public:
    explicit BottomBar(QWidget *parent = nullptr);

    // Checks the quick layout button of the layout; none is checked when the
    // layout has no button.
    void showLayout(const QString &name);
    // The panel button's icon and tool tip for a hidden or shown device list.
    void showPanelHidden(bool hidden);

    QToolButton *panelButton = nullptr;
    QComboBox *viewsCombo = nullptr;  // item text: view name, item data: view id
    QAction *newViewAction = nullptr; // entries of the views menu
    QAction *renameViewAction = nullptr;
    QAction *deleteViewAction = nullptr;
    QAction *customGridAction = nullptr; // the last entry of the other layouts
    QLabel *hintLabel = nullptr;
    QMenu *screensMenu = nullptr; // empty; filled by the main window at every opening
    QToolButton *infoButton = nullptr;
    QToolButton *gpuButton = nullptr;
    QToolButton *clearButton = nullptr;
    QToolButton *fullButton = nullptr;

signals:
    // A quick layout button or an entry of the other layouts was chosen.
    void layoutChosen(const QString &name);

private:
    QWidget *separator();

    // Exclusive; each button carries its layout name in a dynamic property.
    QButtonGroup *layoutGroup = nullptr;
};
