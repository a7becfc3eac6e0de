#pragma once

#include "core/DeviceInfo.h"
#include "fakes/FakeHttpServer.h"

#include <QHash>
#include <QObject>
#include <QStringList>

// A HiChip camera's memory card as its web server publishes it: HTML
// listings of "/sd/", the day folders and their record folders, and the
// recording files, on FakeHttpServer (authentication, scripts, delays and
// the request log come from there).
class FakeHiChipCamera : public QObject {
    Q_OBJECT

public:
    // How the listing pages spell their links.
    enum class Shape {
        Absolute, // "/sd/20240315/record000/", with sort links, "../" and "/sd/"
        Relative, // "record000/"
        Both      // each entry twice, absolute then relative, in upper-case tags
    };

    explicit FakeHiChipCamera(QObject *parent = nullptr);

    bool listen();
    // Listens at a loopback address of its own, as a camera has its host.
    bool listen(const QHostAddress &address);
    FakeHttpServer &http() { return m_http; }
    // A device record for this camera: its host, its port, the credentials.
    DeviceInfo device(const QString &user = QStringLiteral("admin"),
                      const QString &password = QString()) const;

    // A recording file in a folder such as "/sd/20240315/record000/"; the day
    // and record folders appear in the listings above it.
    void addFile(const QString &folder, const QString &name, const QByteArray &data = QByteArray());
    // Raw link targets appended to a folder's listing as they stand.
    void addLinks(const QString &folder, const QStringList &links);
    // A folder's listing replaced by this page.
    void setPage(const QString &folder, const QByteArray &page);
    void setShape(Shape shape) { m_shape = shape; }
    // The file's transfer breaks off after this many bytes.
    void cutFile(const QString &path, int bytes) { m_cuts.insert(path, bytes); }

private:
    void ensureFolder(const QString &folder);
    QByteArray page(const QString &folder) const;
    QString link(const QString &folder, const QString &entry, bool absolute) const;

    FakeHttpServer m_http;
    Shape m_shape = Shape::Absolute;
    QHash<QString, QStringList> m_entries; // folder -> entries, in order
    QHash<QString, QStringList> m_extraLinks;
    QHash<QString, QByteArray> m_pages;
    QHash<QString, QByteArray> m_files; // path -> bytes
    QHash<QString, int> m_cuts;
};
