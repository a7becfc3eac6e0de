#pragma once

#include "core/DeviceStore.h"
#include "shell/MainWindow.h"

#include <QString>

#include <functional>

class DeviceTree;
class QDialog;
class QImage;
class QStackedWidget;
class VideoGrid;

// The program as a new user meets it in the live tests: the registry loaded
// from a fresh configuration, the main window shown at 1280×800, the widgets
// the tests drive and the steps a person takes in them.
class LiveWindow {
public:
    // Once per test program, before any window: the program's name, its
    // configuration folder, theme and vendor addresses, as at start-up.
    static void prepare(const QString &configDir);

    LiveWindow();
    // Shown, with its tree, grid and page stack found.
    bool ready() const;

    // "Добавить устройство…" in the tree's menu on empty space; fill answers
    // the device dialog, which runs modally. False when the dialog never came.
    bool addDevice(const std::function<void(QDialog *)> &fill);
    // "Изменить устройство…" in the menu of the device's item.
    bool editDevice(const QString &deviceId, const std::function<void(QDialog *)> &fill);

    // The tile's decoder status, empty without a decoder.
    QString tileStatus(int cell) const;
    // Whether the tile's decoder has shown a picture.
    bool tilePlaying(int cell) const;
    // The colours inside the tile in a grab of the window: a picture has
    // many, an empty tile one flat background.
    int tileColours(const QImage &shot, int cell) const;
    // Saves the grab under the screenshot folder; its path, empty on failure.
    QString saveShot(const QImage &shot, const QString &name) const;

    // The device dialog: the vendor chosen by its id (false when the list
    // lacks it), and the password typed into every password field.
    static bool chooseVendor(QDialog *dialog, const QString &vendor);
    static void setPassword(QDialog *dialog, const QString &password);
    // A "custom" device: its name, the host typed in, its main address;
    // false when a field is missing.
    static bool fillCustom(QDialog *dialog, const QString &name, const QString &host,
                           const QString &mainAddress);

private:
    static DeviceStore *loaded(DeviceStore *store);
    bool runDialogFrom(const QPoint &at, const QString &entry,
                       const std::function<void(QDialog *)> &fill);

public:
    DeviceStore store;
    MainWindow window{loaded(&store)};
    DeviceTree *tree = nullptr;
    VideoGrid *grid = nullptr;
    QStackedWidget *pages = nullptr;
};
