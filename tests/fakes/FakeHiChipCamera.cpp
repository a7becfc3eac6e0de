// A HiChip camera's memory card published as HTML folder listings.
#include "fakes/FakeHiChipCamera.h"

namespace {

const QString kSlash = QStringLiteral("/");

} // namespace

FakeHiChipCamera::FakeHiChipCamera(QObject *parent) : QObject(parent) {}

bool FakeHiChipCamera::listen()
{
    return m_http.listen();
}

bool FakeHiChipCamera::listen(const QHostAddress &address)
{
    return m_http.listen(address, 0);
}

DeviceInfo FakeHiChipCamera::device(const QString &user, const QString &password) const
{
    DeviceInfo device;
    device.host = m_http.host();
    device.port = m_http.port();
    device.user = user;
    device.password = password;
    return device;
}

void FakeHiChipCamera::ensureFolder(const QString &folder)
{
    if (m_entries.contains(folder))
        return;
    m_entries.insert(folder, QStringList());
    m_http.route("GET", folder, [this, folder](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, page(folder), "text/html");
    });
    if (folder == kSlash)
        return;
    const int cut = folder.lastIndexOf(QLatin1Char('/'), -2);
    const QString parent = folder.left(cut + 1);
    ensureFolder(parent);
    const QString entry = folder.mid(cut + 1);
    if (!m_entries[parent].contains(entry))
        m_entries[parent].append(entry);
}

void FakeHiChipCamera::addFile(const QString &folder, const QString &name, const QByteArray &data)
{
    ensureFolder(folder);
    m_entries[folder].append(name);
    const QString path = folder + name;
    m_files.insert(path, data);
    m_http.route("GET", path, [this, path](const FakeHttpServer::Request &) {
        FakeHttpServer::Response response =
            FakeHttpServer::text(200, m_files.value(path), "application/octet-stream");
        response.cutAfter = m_cuts.value(path, -1);
        return response;
    });
}

void FakeHiChipCamera::addLinks(const QString &folder, const QStringList &links)
{
    ensureFolder(folder);
    m_extraLinks[folder] += links;
}

void FakeHiChipCamera::setPage(const QString &folder, const QByteArray &page)
{
    ensureFolder(folder);
    m_pages.insert(folder, page);
}

QString FakeHiChipCamera::link(const QString &folder, const QString &entry, bool absolute) const
{
    return absolute ? folder + entry : entry;
}

QByteArray FakeHiChipCamera::page(const QString &folder) const
{
    if (m_pages.contains(folder))
        return m_pages.value(folder);
    QString html = QStringLiteral("<html><head><title>Index of %1</title></head><body>\n"
                                  "<h1>Index of %1</h1>\n")
                       .arg(folder);
    if (m_shape == Shape::Absolute)
        html += QStringLiteral("<a href=\"?C=N;O=D\">Name</a> <a href=\"?C=M;O=A\">Date</a>\n"
                               "<a href=\"../\">Parent Directory</a>\n<a href=\"/sd/\">sd</a>\n");
    for (const QString &entry : m_entries.value(folder)) {
        if (m_shape == Shape::Both)
            html += QStringLiteral("<A  HREF=\"%1\">%2</A><br>\n<a\thref=\"%2\">%2</a><br>\n")
                        .arg(link(folder, entry, true), entry);
        else
            html += QStringLiteral("<a href=\"%1\">%2</a>\n")
                        .arg(link(folder, entry, m_shape == Shape::Absolute), entry);
    }
    for (const QString &extra : m_extraLinks.value(folder))
        html += QStringLiteral("<a href=\"%1\">x</a>\n").arg(extra);
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}
