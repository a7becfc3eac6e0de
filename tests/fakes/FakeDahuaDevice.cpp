#include "fakes/FakeDahuaDevice.h"

namespace {

QByteArray line(const QString &key, const QString &value)
{
    return (key + QLatin1Char('=') + value + QStringLiteral("\r\n")).toUtf8();
}

} // namespace

FakeDahuaDevice::FakeDahuaDevice()
{
    m_http.setAuth(FakeHttpServer::Auth::Digest, QLatin1String(kUser), QLatin1String(kPassword),
                   QStringLiteral("Login to 7J0ABC1234"));
    m_http.route("GET", QStringLiteral("/cgi-bin/magicBox.cgi"),
                 [this](const FakeHttpServer::Request &request) {
                     FakeHttpServer::Response replaced;
                     if (answered(request, &replaced))
                         return replaced;
                     const QString action = request.item(QStringLiteral("action"));
                     if (action == QLatin1String("getDeviceType"))
                         return FakeHttpServer::text(200, deviceType);
                     if (action == QLatin1String("getSerialNo"))
                         return FakeHttpServer::text(200, line(QStringLiteral("sn"), serial));
                     if (action == QLatin1String("getDeviceClass"))
                         return FakeHttpServer::text(200,
                                                     line(QStringLiteral("class"), deviceClass));
                     if (action == QLatin1String("getSoftwareVersion"))
                         return FakeHttpServer::text(200, line(QStringLiteral("version"), version));
                     return FakeHttpServer::text(400, "Error\r\nBad Request!\r\n");
                 });
    m_http.route("GET", QStringLiteral("/cgi-bin/configManager.cgi"),
                 [this](const FakeHttpServer::Request &request) {
                     FakeHttpServer::Response replaced;
                     if (answered(request, &replaced))
                         return replaced;
                     return FakeHttpServer::text(titlesStatus, titles);
                 });
    m_http.route("GET", QStringLiteral("/cgi-bin/devVideoInput.cgi"),
                 [this](const FakeHttpServer::Request &) {
                     return FakeHttpServer::text(200, line(QStringLiteral("result"), collect));
                 });
    m_http.route("GET", QStringLiteral("/cgi-bin/mediaFileFind.cgi"),
                 [this](const FakeHttpServer::Request &request) { return mediaFileFind(request); });
    m_http.route("GET", QStringLiteral("/cgi-bin/ptz.cgi"),
                 [this](const FakeHttpServer::Request &request) { return ptz(request); });
    m_http.route("GET", QStringLiteral("/cgi-bin/storageDevice.cgi"),
                 [this](const FakeHttpServer::Request &request) {
                     FakeHttpServer::Response replaced;
                     if (answered(request, &replaced))
                         return replaced;
                     return storageDevice(request);
                 });
}

// ---- Recording search (mediaFileFind.cgi) ----

namespace {

constexpr int kNeverMs = 24 * 3600 * 1000; // an answer that never comes in a test's life
const QString kDahuaTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

QStringList FakeDahuaDevice::searchActions() const
{
    QStringList actions;
    for (const FakeHttpServer::Request &request :
         m_http.requests(QStringLiteral("/cgi-bin/mediaFileFind.cgi"))) {
        if (request.authorized)
            actions.append(request.item(QStringLiteral("action")));
    }
    return actions;
}

FakeHttpServer::Response FakeDahuaDevice::mediaFileFind(const FakeHttpServer::Request &request)
{
    const QString action = request.item(QStringLiteral("action"));
    if (action == QLatin1String("findNextFile"))
        ++m_pages;
    const bool failPage = action == QLatin1String("findNextFile") && m_pages == failingPage;
    const int status = failPage ? failingPageStatus : actionStatus.value(action, 200);
    if (status == FakeHttpServer::kHang) {
        FakeHttpServer::Response silent = FakeHttpServer::text(200, "OK\r\n");
        silent.delayMs = kNeverMs;
        return silent;
    }
    if (status != 200)
        return FakeHttpServer::text(status, "Error\r\n");
    if (action == QLatin1String("factory.create")) {
        m_cursor = 0;
        m_pages = 0;
        return FakeHttpServer::text(200, line(QStringLiteral("result"), searchObject));
    }
    if (request.item(QStringLiteral("object")) != searchObject)
        return FakeHttpServer::text(400, "Error\r\nBad Request!\r\n");
    if (action == QLatin1String("findFile"))
        return FakeHttpServer::text(200, findFileBody);
    if (action == QLatin1String("findNextFile"))
        return FakeHttpServer::text(200, nextPage(request.item(QStringLiteral("count")).toInt()));
    if (action == QLatin1String("close") || action == QLatin1String("destroy"))
        return FakeHttpServer::text(200, "OK\r\n");
    return FakeHttpServer::text(400, "Error\r\nBad Request!\r\n");
}

QByteArray FakeDahuaDevice::nextPage(int count)
{
    if (emptyFullPages)
        return "found=100\r\n";
    const int found = qMax(0, qMin(count, int(recordFiles.size()) - m_cursor));
    QByteArray body = writeFound ? line(QStringLiteral("found"), QString::number(found)) : "";
    // Items written from the last index down, as some firmware does.
    for (int i = found - 1; i >= 0; --i) {
        const RecordFile &file = recordFiles.at(m_cursor + i);
        const QString item = QStringLiteral("items[%1].").arg(i);
        body += line(item + QStringLiteral("Channel"), QStringLiteral("0"));
        body += line(item + QStringLiteral("StartTime"), file.start.toString(kDahuaTime));
        body += line(item + QStringLiteral("EndTime"), file.end.toString(kDahuaTime));
        for (int k = 0; k < file.flags.size(); ++k)
            body += line(item + QStringLiteral("Flags[%1]").arg(k), file.flags.at(k));
        for (int k = 0; k < file.events.size(); ++k)
            body += line(item + QStringLiteral("Events[%1]").arg(k), file.events.at(k));
        body += line(item + QStringLiteral("Type"), QStringLiteral("dav"));
    }
    m_cursor += found;
    return body;
}

// ------------------------------------------------------------ device details

namespace {

QString answerKey(const QString &path, const QString &key)
{
    return path + QLatin1Char(' ') + key;
}

} // namespace

void FakeDahuaDevice::answer(const QString &cgi, const QString &key, const QByteArray &body,
                             int status)
{
    const QString path = QStringLiteral("/cgi-bin/") + cgi;
    m_answers.insert(answerKey(path, key), FakeHttpServer::text(status, body));
    // These have built-in answers that look here first.
    if (cgi == QLatin1String("magicBox.cgi") || cgi == QLatin1String("configManager.cgi") ||
        cgi == QLatin1String("storageDevice.cgi"))
        return;
    m_http.route("GET", path, [this](const FakeHttpServer::Request &request) {
        FakeHttpServer::Response replaced;
        if (answered(request, &replaced))
            return replaced;
        return FakeHttpServer::text(404, "Error\r\nNot Found!\r\n");
    });
}

bool FakeDahuaDevice::answered(const FakeHttpServer::Request &request,
                               FakeHttpServer::Response *out) const
{
    const QString action = request.item(QStringLiteral("action"));
    const QString key =
        action == QLatin1String("getConfig") ? request.item(QStringLiteral("name")) : action;
    const auto found = m_answers.constFind(answerKey(request.path, key));
    if (found == m_answers.constEnd())
        return false;
    *out = found.value();
    return true;
}

// ---- Disks ----

FakeHttpServer::Response
FakeDahuaDevice::storageDevice(const FakeHttpServer::Request &request) const
{
    const QString action = request.item(QStringLiteral("action"));
    if (action == QLatin1String("factory.getCollect")) {
        if (collectDisks.isEmpty())
            return FakeHttpServer::text(404, "Error\r\nNot Found!\r\n");
        QByteArray body;
        for (int i = 0; i < collectDisks.size(); ++i)
            body += line(QStringLiteral("list[%1]").arg(i), collectDisks.at(i));
        return FakeHttpServer::text(200, body);
    }
    if (action != QLatin1String("getDeviceAllInfo"))
        return FakeHttpServer::text(400, "Error\r\nBad Request!\r\n");
    if (storageStatus == FakeHttpServer::kHang) {
        FakeHttpServer::Response silent = FakeHttpServer::text(200, "");
        silent.delayMs = kNeverMs;
        return silent;
    }
    if (storageStatus != 200)
        return FakeHttpServer::text(storageStatus, "Error\r\n");
    QByteArray body;
    for (int i = 0; i < disks.size(); ++i) {
        const Disk &disk = disks.at(i);
        const QString prefix = QStringLiteral("list.info[%1].").arg(i);
        body += line(prefix + QStringLiteral("Name"), disk.name);
        body += line(prefix + QStringLiteral("State"), disk.state);
        if (disk.totalBytes <= 0)
            continue;
        const QString part = prefix + QStringLiteral("Detail[0].");
        body += line(part + QStringLiteral("Path"), disk.name + QLatin1Char('1'));
        body += line(part + QStringLiteral("Type"), QStringLiteral("ReadWrite"));
        // The firmware writes byte counts as decimal numbers.
        body += line(part + QStringLiteral("TotalBytes"),
                     QString::number(disk.totalBytes) + QStringLiteral(".000000"));
        body += line(part + QStringLiteral("UsedBytes"),
                     QString::number(disk.usedBytes) + QStringLiteral(".000000"));
        body += line(part + QStringLiteral("IsError"),
                     disk.error ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return FakeHttpServer::text(200, body);
}

// ---- PTZ ----

FakeHttpServer::Response FakeDahuaDevice::ptz(const FakeHttpServer::Request &request)
{
    const QString action = request.item(QStringLiteral("action"));
    const QString code = request.item(QStringLiteral("code"));
    if (action == QLatin1String("getCurrentProtocolCaps"))
        return FakeHttpServer::text(200, ptzCaps);
    if (action == QLatin1String("getPresets")) {
        QByteArray body;
        int row = 0;
        for (auto it = ptzPresets.constBegin(); it != ptzPresets.constEnd(); ++it, ++row) {
            const QString prefix = QStringLiteral("presets[%1].").arg(row);
            body += line(prefix + QStringLiteral("Index"), QString::number(it.key()));
            body += line(prefix + QStringLiteral("Name"), it.value());
        }
        return FakeHttpServer::text(200, body);
    }
    if (action == QLatin1String("setPreset")) {
        ptzPresets[request.item(QStringLiteral("index")).toInt()] =
            request.item(QStringLiteral("name"));
        return FakeHttpServer::text(200, "OK\r\n");
    }
    if (action == QLatin1String("start") && code == QLatin1String("SetPreset")) {
        const int number = request.item(QStringLiteral("arg2")).toInt();
        if (!ptzPresets.contains(number))
            ptzPresets.insert(number, QStringLiteral("Preset%1").arg(number));
        return FakeHttpServer::text(200, "OK\r\n");
    }
    if ((action == QLatin1String("start") || action == QLatin1String("stop")) && !code.isEmpty()) {
        FakeHttpServer::Response ok = FakeHttpServer::text(200, "OK\r\n");
        if (action == QLatin1String("start") && code != QLatin1String("GotoPreset"))
            ok.delayMs = ptzStartDelayMs;
        return ok;
    }
    return FakeHttpServer::text(400, "Error\r\nBad Request!\r\n");
}

// ---- PTZ log ----

QStringList FakeDahuaDevice::ptzLog()
{
    QStringList lines;
    for (const FakeHttpServer::Request &r : m_http.requests(QStringLiteral("/cgi-bin/ptz.cgi"))) {
        if (!r.authorized)
            continue;
        QString line = r.item(QStringLiteral("action"));
        const QString code = r.item(QStringLiteral("code"));
        if (!code.isEmpty())
            line += QLatin1Char(' ') + code + QLatin1Char(' ') + r.item(QStringLiteral("arg2"));
        lines.append(line);
    }
    return lines;
}
