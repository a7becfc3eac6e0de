#include "fakes/FakeHikvisionDevice.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace {

const QByteArray kXml = "application/xml";
const QString kIsapiNs = QStringLiteral("http://www.hikvision.com/ver20/XMLSchema");

} // namespace

FakeHikvisionDevice::FakeHikvisionDevice()
{
    m_http.setAuth(FakeHttpServer::Auth::Digest, QLatin1String(kUser), QLatin1String(kPassword),
                   QStringLiteral("IP Camera(C1234)"));
    m_http.route("GET", QStringLiteral("/ISAPI/System/deviceInfo"),
                 [this](const FakeHttpServer::Request &) {
                     return FakeHttpServer::text(
                         200,
                         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                        "<DeviceInfo version=\"2.0\" xmlns=\"%1\">"
                                        "<deviceName>IP CAMERA</deviceName><model>%2</model>"
                                        "<serialNumber>%3</serialNumber>"
                                        "<firmwareVersion>%4</firmwareVersion>"
                                        "<deviceType>%5</deviceType></DeviceInfo>")
                             .arg(kIsapiNs, model.toHtmlEscaped(), serial.toHtmlEscaped(),
                                  firmware.toHtmlEscaped(), deviceType.toHtmlEscaped())
                             .toUtf8(),
                         kXml);
                 });
    m_http.route("GET", QStringLiteral("/ISAPI/Streaming/channels"),
                 [this](const FakeHttpServer::Request &) {
                     QString list;
                     for (const auto &stream : streams) {
                         const QString name = stream.second.isEmpty()
                                                  ? QString()
                                                  : QStringLiteral("<channelName>%1</channelName>")
                                                        .arg(stream.second.toHtmlEscaped());
                         list += QStringLiteral("<StreamingChannel><id>%1</id>%2"
                                                "<enabled>true</enabled></StreamingChannel>")
                                     .arg(stream.first)
                                     .arg(name);
                     }
                     return FakeHttpServer::text(
                         200,
                         QStringLiteral("<StreamingChannelList version=\"2.0\" xmlns=\"%1\">%2"
                                        "</StreamingChannelList>")
                             .arg(kIsapiNs, list)
                             .toUtf8(),
                         kXml);
                 });
    m_http.route("GET", QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels"),
                 [this](const FakeHttpServer::Request &) {
                     QString list;
                     for (const auto &proxy : proxies)
                         list += QStringLiteral("<InputProxyChannel version=\"2.0\">"
                                                "<id>%1</id>\n<name>%2</name>"
                                                "</InputProxyChannel>\n")
                                     .arg(proxy.first)
                                     .arg(proxy.second.toHtmlEscaped());
                     return FakeHttpServer::text(
                         proxiesStatus,
                         QStringLiteral("<InputProxyChannelList version=\"2.0\" xmlns=\"%1\">"
                                        "%2</InputProxyChannelList>")
                             .arg(kIsapiNs, list)
                             .toUtf8(),
                         kXml);
                 });
    m_http.route("GET", QStringLiteral("/ISAPI/System/time"),
                 [this](const FakeHttpServer::Request &) {
                     return FakeHttpServer::text(
                         timeStatus,
                         QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                        "<Time version=\"2.0\" xmlns=\"%1\"><timeMode>NTP"
                                        "</timeMode><localTime>%2%3</localTime>"
                                        "<timeZone>%4</timeZone></Time>")
                             .arg(kIsapiNs, now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")),
                                  localTimeSuffix, timeZone)
                             .toUtf8(),
                         kXml);
                 });
    m_http.route("POST", QStringLiteral("/ISAPI/ContentMgmt/search"),
                 [this](const FakeHttpServer::Request &request) { return search(request); });
    m_http.routePrefix(QByteArray(), QStringLiteral("/ISAPI/PTZCtrl/channels/"),
                       [this](const FakeHttpServer::Request &request) { return ptz(request); });
    m_http.route("GET", QStringLiteral("/ISAPI/ContentMgmt/Storage"),
                 [this](const FakeHttpServer::Request &) { return storage(); });
    m_http.routePrefix("GET", QStringLiteral("/ISAPI/ContentMgmt/Storage/hdd/"),
                       [this](const FakeHttpServer::Request &request) { return smart(request); });
}

// ---- Recording search (System/time, ContentMgmt/search) ----

namespace {

constexpr int kNeverMs = 24 * 3600 * 1000;
const QString kIsapiTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
const QString kUriTime = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");

QString element(const QString &xml, const QString &name)
{
    const QRegularExpression pattern(QStringLiteral("<%1>([^<]*)</%1>").arg(name));
    return pattern.match(xml).captured(1);
}

} // namespace

QDateTime FakeHikvisionDevice::reported(const QDateTime &local) const
{
    return reportsUtc ? local.addSecs(-utcOffset) : local;
}

QString FakeHikvisionDevice::searchItem(const Recording &recording) const
{
    const QDateTime start = reported(recording.start);
    const QDateTime end = reported(recording.end);
    const QString uri = QStringLiteral("rtsp://%1/Streaming/tracks/%2/?starttime=%3&amp;endtime=%4"
                                       "&amp;name=ch01_%5&amp;size=1048576")
                            .arg(playbackHost)
                            .arg(recording.track)
                            .arg(start.toString(kUriTime), end.toString(kUriTime))
                            .arg(start.toString(QStringLiteral("HHmmss")));
    return QStringLiteral("<searchMatchItem><trackID>%1</trackID><timeSpan><startTime>%2"
                          "</startTime><endTime>%3</endTime></timeSpan><mediaSegmentDescriptor>"
                          "<contentType>video</contentType><codecType>H.264-BP</codecType>"
                          "<playbackURI>%4</playbackURI></mediaSegmentDescriptor>"
                          "<metadataMatches><metadataDescriptor>recordType.meta.hikvision.com/%5"
                          "</metadataDescriptor></metadataMatches></searchMatchItem>")
        .arg(recording.track)
        .arg(start.toString(kIsapiTime), end.toString(kIsapiTime), uri, recording.type);
}

FakeHttpServer::Response FakeHikvisionDevice::search(const FakeHttpServer::Request &request) const
{
    if (searchStatus == FakeHttpServer::kHang) {
        FakeHttpServer::Response silent = FakeHttpServer::text(200, "");
        silent.delayMs = kNeverMs;
        return silent;
    }
    if (searchStatus != 200)
        return FakeHttpServer::text(searchStatus, "<ResponseStatus/>", kXml);
    const QString body = QString::fromUtf8(request.body);
    const int track = element(body, QStringLiteral("trackID")).toInt();
    // Times are read in the device's own base, whatever letter ends them.
    QString fromText = element(body, QStringLiteral("startTime"));
    QString toText = element(body, QStringLiteral("endTime"));
    const QDateTime from = QDateTime::fromString(fromText.remove(QLatin1Char('Z')),
                                                 QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    const QDateTime to = QDateTime::fromString(toText.remove(QLatin1Char('Z')),
                                               QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    const int maxResults = element(body, QStringLiteral("maxResults")).toInt();
    const int position = element(body, QStringLiteral("searchResultPostion")).toInt();

    QVector<Recording> matching;
    for (const Recording &recording : recordings) {
        if (recording.track == track && reported(recording.end) > from &&
            reported(recording.start) < to)
            matching.append(recording);
    }
    QString items;
    int count = 0;
    for (int i = position; i < matching.size() && count < maxResults; ++i, ++count)
        items += searchItem(matching.at(i));
    const bool more = moreWithoutItems || position + count < matching.size();
    return FakeHttpServer::text(
        200,
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><CMSearchResult version=\"2.0\" "
                       "xmlns=\"%1\"><searchID>%2</searchID><responseStatus>true"
                       "</responseStatus><responseStatusStrg>%3</responseStatusStrg>"
                       "<numOfMatches>%4</numOfMatches><matchList>%5</matchList></CMSearchResult>")
            .arg(kIsapiNs, element(body, QStringLiteral("searchID")),
                 more ? QStringLiteral("MORE") : QStringLiteral("OK"))
            .arg(moreWithoutItems ? 0 : count)
            .arg(moreWithoutItems ? QString() : items)
            .toUtf8(),
        kXml);
}

// ------------------------------------------------------------ device details

void FakeHikvisionDevice::answer(const QString &path, const QByteArray &body, int status)
{
    m_http.route("GET", path, [body, status](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(status, body, kXml);
    });
}

// ---- Disks ----

FakeHttpServer::Response FakeHikvisionDevice::storage() const
{
    if (storageStatus == FakeHttpServer::kHang) {
        FakeHttpServer::Response silent = FakeHttpServer::text(200, "");
        silent.delayMs = kNeverMs;
        return silent;
    }
    if (storageStatus != 200)
        return FakeHttpServer::text(storageStatus, "<ResponseStatus/>", kXml);
    QString list;
    for (const Disk &disk : disks) {
        const QString capacity =
            disk.capacity < 0 ? QString()
                              : QStringLiteral("<capacity>%1</capacity>").arg(disk.capacity);
        const QString freeSpace =
            disk.freeSpace < 0 ? QString()
                               : QStringLiteral("<freeSpace>%1</freeSpace>").arg(disk.freeSpace);
        list += QStringLiteral("<hdd version=\"2.0\"><id>%1</id><hddType>%2</hddType>"
                               "<status>%3</status>%4%5<property>RW</property></hdd>")
                    .arg(disk.id.toHtmlEscaped(), disk.type.toHtmlEscaped(),
                         disk.status.toHtmlEscaped(), capacity, freeSpace);
    }
    return FakeHttpServer::text(
        200,
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><storage version=\"2.0\" "
                       "xmlns=\"%1\"><hddList size=\"%2\">%3</hddList><nasList size=\"0\">"
                       "</nasList></storage>")
            .arg(kIsapiNs)
            .arg(disks.size())
            .arg(list)
            .toUtf8(),
        kXml);
}

FakeHttpServer::Response FakeHikvisionDevice::smart(const FakeHttpServer::Request &request) const
{
    static const QRegularExpression path(
        QStringLiteral("^/ISAPI/ContentMgmt/Storage/hdd/([^/]+)/SMARTTest/status$"));
    const QRegularExpressionMatch m = path.match(request.path);
    for (const Disk &disk : disks) {
        if (!m.hasMatch() || disk.id != m.captured(1) || disk.smartVerdict.isEmpty())
            continue;
        return FakeHttpServer::text(
            200,
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMARTTestStatus "
                           "version=\"2.0\" xmlns=\"%1\"><selfEvaluaingStatus>%2"
                           "</selfEvaluaingStatus><allEvaluaingStatus>%2</allEvaluaingStatus>"
                           "<temprature>%3</temprature><powerOnDay>%4</powerOnDay>"
                           "</SMARTTestStatus>")
                .arg(kIsapiNs, disk.smartVerdict.toHtmlEscaped())
                .arg(disk.temperature)
                .arg(disk.powerOnDays)
                .toUtf8(),
            kXml);
    }
    return FakeHttpServer::text(404, "<ResponseStatus/>", kXml);
}

// ---- PTZ ----

namespace {

const QByteArray kResponseOk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ResponseStatus "
                               "version=\"2.0\"><statusCode>1</statusCode>"
                               "<statusString>OK</statusString></ResponseStatus>";

QString elementOf(const QByteArray &xml, const QString &name)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText().trimmed();
    }
    return QString();
}

// "pan tilt zoom" of a continuous move's body.
QString velocities(const QByteArray &body)
{
    return QStringList{elementOf(body, QStringLiteral("pan")),
                       elementOf(body, QStringLiteral("tilt")),
                       elementOf(body, QStringLiteral("zoom"))}
        .join(QLatin1Char(' '));
}

} // namespace

QStringList FakeHikvisionDevice::continuousLog() const
{
    QStringList lines;
    for (const FakeHttpServer::Request &r : m_http.requests()) {
        if (r.authorized && r.method == "PUT" && r.path.endsWith(QLatin1String("/continuous")))
            lines.append(velocities(r.body));
    }
    return lines;
}

FakeHttpServer::Response FakeHikvisionDevice::ptz(const FakeHttpServer::Request &request)
{
    static const QRegularExpression path(
        QStringLiteral("^/ISAPI/PTZCtrl/channels/(\\d+)/(capabilities|continuous|presets)"
                       "(?:/(\\d+)(/goto)?)?$"));
    const QRegularExpressionMatch m = path.match(request.path);
    if (!m.hasMatch())
        return FakeHttpServer::text(404, "not found");
    const QString what = m.captured(2);
    const bool get = request.method == "GET";
    const bool put = request.method == "PUT";
    if (what == QLatin1String("capabilities") && get)
        return FakeHttpServer::text(200, ptzCaps, kXml);
    if (what == QLatin1String("continuous") && put) {
        FakeHttpServer::Response ok = FakeHttpServer::text(200, kResponseOk, kXml);
        if (velocities(request.body) != QLatin1String("0 0 0"))
            ok.delayMs = ptzMoveDelayMs;
        return ok;
    }
    if (what != QLatin1String("presets"))
        return FakeHttpServer::text(405, "method not allowed");
    if (m.captured(3).isEmpty() && get) {
        QString list;
        for (const PtzPreset &preset : ptzPresets)
            list += QStringLiteral("<PTZPreset><enabled>%1</enabled><id>%2</id>"
                                   "<presetName>%3</presetName></PTZPreset>")
                        .arg(preset.enabled ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(preset.id)
                        .arg(preset.name.toHtmlEscaped());
        return FakeHttpServer::text(
            200,
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PTZPresetList "
                           "version=\"2.0\" xmlns=\"%1\">%2</PTZPresetList>")
                .arg(kIsapiNs, list)
                .toUtf8(),
            kXml);
    }
    const int id = m.captured(3).toInt();
    if (!put || id <= 0)
        return FakeHttpServer::text(405, "method not allowed");
    if (!m.captured(4).isEmpty())
        return FakeHttpServer::text(200, kResponseOk, kXml);
    const QString name = elementOf(request.body, QStringLiteral("presetName"));
    for (PtzPreset &preset : ptzPresets) {
        if (preset.id == id) {
            preset.name = name;
            return FakeHttpServer::text(200, kResponseOk, kXml);
        }
    }
    ptzPresets.append({id, name, true});
    return FakeHttpServer::text(200, kResponseOk, kXml);
 }
