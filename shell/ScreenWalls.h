#pragma once

#include "shell/TextQuestion.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class DeviceStore;
class MonitorWindow;
class QScreen;

// The walls on additional screens: one MonitorWindow per screen name, and
// their records in the registry. The main window decides when a wall opens
// and shows, and wires its grid; this keeps the map, chooses the views, and
// follows a wall's closing by the user and its change of view.
//
// GUI thread only. The registry is not owned. A wall deletes itself when
// closed; the map keeps weak pointers, so a closed wall reads as absent.
class ScreenWalls : public QObject {
    Q_OBJECT

public:
    ScreenWalls(DeviceStore *store, QObject *parent);

    // The live wall of a screen, or null.
    MonitorWindow *window(const QString &screenName) const;
    QVector<MonitorWindow *> live() const;
    // Every screen in the map, its wall alive or not.
    QStringList screenNames() const;
    // A wall on a screen other than screenName shows the view.
    bool viewBusy(const QString &viewId, const QString &screenName) const;
    // The wanted view when it exists and is free, else a new "Монитор N" view.
    QString freeViewFor(const QString &screenName, const QString &wantedView);

    // A new wall for a screen that has none, on viewId, or when that is
    // empty on the record's view, or a free one; not yet kept or shown.
    MonitorWindow *create(QScreen *screen, const QString &viewId,
                          const TextQuestion::Answer &textPrompt);
    // Keeps the wall, records it for its screen with autoOpen on, and
    // follows its signals.
    void add(QScreen *screen, MonitorWindow *window);
    // Closed by the program, the screen's record keeps autoOpen.
    void close(const QString &screenName, bool byProgram);
    void forgetAutoOpen(const QString &screenName);
    // Refills the view lists of all live walls.
    void refreshViews();

signals:
    // A wall switched to another view; the main window's view list follows.
    void wallViewChanged();

private:
    void monitorClosedByUser(const QString &screenName);
    void monitorViewChanged(const QString &screenName, const QString &viewId);

    DeviceStore *store;
    QMap<QString, QPointer<MonitorWindow>> monitors;
};
