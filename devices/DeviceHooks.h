#pragma once

#include <QString>

#include <functional>

class DeviceStore;
class QUrl;
class QWidget;

// The modal questions of the device tree and the device dialog and the calls
// they make outside the program (browser, properties window), gathered so
// that both run in tests without a person. standard() gives the real ones.
// GUI thread only; every call returns when the operator has answered.
struct DeviceHooks {
    // A one-line text input; true and *out set when accepted, false when
    // cancelled.
    std::function<bool(QWidget *parent, const QString &title, const QString &label,
                       const QString &text, QString *out)>
        askText;
    // A question with the buttons Yes and No, No the default (removing a
    // group asks it: Enter must not remove); true only for Yes.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> askYesNo;
    // A warning with the single button OK.
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warn;
    // Hands the address to the desktop's browser; false when none took it.
    std::function<bool(const QUrl &url)> openUrl;
    // The device properties window and the channel name prompt.
    std::function<void(DeviceStore *store, const QString &deviceId, bool canEdit, QWidget *parent)>
        showProperties;
    std::function<void(DeviceStore *store, const QString &channelId, QWidget *parent)>
        renameChannel;

    // QInputDialog, QMessageBox, QDesktopServices and DevicePropertiesDialog.
    static DeviceHooks standard();
};
