#pragma once

#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

// HiChip / CamHi cameras: the memory-card archive, read from the camera's
// HTML folder listings over HTTP, and the "hichip://" pseudo-address that
// names an interval of it. Every call blocks; call from a worker thread.
namespace HiChip {

// One recording on the card, as its file name describes it.
struct File {
    QDateTime start; // local time
    QDateTime end;   // local; on the next day when the end time is earlier than the start
    bool alarm = false;
    QString path; // "/sd/yyyyMMdd/<record folder>/<name>" on the camera's web server
};

bool isPseudo(const QString &url);

// "hichip://user:password@host:port/archive/<channel>?from=<s>&to=<s>", fully
// percent-encoded, the port by webPort, whole seconds since the epoch.
QString archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                   const QDateTime &to);

// The camera's web port: the device's port, 80 when it is below 1.
int webPort(const DeviceInfo &device);

// "http://user:password@host:port", fully percent-encoded, without a path.
QString baseUrl(const QString &host, int port, const QString &user, const QString &password);

// The entries of the camera's HTML listing of the folder at path: single
// names, folders with a trailing "/", each once, in order of appearance;
// never one that leads outside the folder.
QStringList listingEntries(const QByteArray &page, const QString &path);

// The recording a file name in folder describes ("P250101_080000_083000.264":
// kind, date, start and end); false when the name does not fit.
bool fileOf(const QString &name, const QString &folder, File *file);

// The recordings of a day's card folder, sorted by start. A missing folder
// (404) is an empty day and leaves *error untouched; any other failure
// gives an empty day and writes a user-facing text to *error (when given).
// error and cancel may be null; cancel is only read.
QVector<File> recordedDay(const DeviceInfo &device, const QDate &day, QString *error,
                          const std::atomic<bool> *cancel);

} // namespace HiChip
