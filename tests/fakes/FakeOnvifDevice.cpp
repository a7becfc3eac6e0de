#include "fakes/FakeOnvifDevice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QXmlStreamReader>

namespace {

const QString kEnvelope =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
                   "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                   "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                   "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
                   "xmlns:ter=\"http://www.onvif.org/ver10/error\">"
                   "<env:Body>%1</env:Body></env:Envelope>");
const QByteArray kSoapType = "application/soap+xml; charset=utf-8";
const QString kForeignMedia = QStringLiteral("http://camera.invalid:8080");
constexpr int kBadRequest = 400;
constexpr int kLocalHoursAhead = 3; // the device's local time zone

QByteArray wrap(const QString &body)
{
    return kEnvelope.arg(body).toUtf8();
}

// The text of the first element with this local name; empty when none.
QString elementText(const QByteArray &xml, const QString &name)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
    return QString();
}

QString dateTime(const QString &element, const QDateTime &t)
{
    return QStringLiteral("<tt:%1><tt:Time><tt:Hour>%2</tt:Hour><tt:Minute>%3</tt:Minute>"
                          "<tt:Second>%4</tt:Second></tt:Time><tt:Date><tt:Year>%5</tt:Year>"
                          "<tt:Month>%6</tt:Month><tt:Day>%7</tt:Day></tt:Date></tt:%1>")
        .arg(element)
        .arg(t.time().hour())
        .arg(t.time().minute())
        .arg(t.time().second())
        .arg(t.date().year())
        .arg(t.date().month())
        .arg(t.date().day());
}

QByteArray fault(const QString &code, const QString &reason)
{
    return wrap(QStringLiteral("<env:Fault><env:Code><env:Value>env:%1</env:Value><env:Subcode>"
                               "<env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code>"
                               "<env:Reason><env:Text xml:lang=\"en\">%2</env:Text></env:Reason>"
                               "</env:Fault>")
                    .arg(code, reason.toHtmlEscaped()));
}

} // namespace

FakeOnvifDevice::FakeOnvifDevice()
{
    for (const char *path : {kDevicePath, kMediaPath, kOtherMediaPath, kSearchPath, kPtzPath})
        m_http.route("POST", QLatin1String(path),
                     [this](const FakeHttpServer::Request &request) { return answer(request); });
    for (const char *path : {kMedia2Path, kOtherMedia2Path})
        m_http.route("POST", QLatin1String(path),
                     [this](const FakeHttpServer::Request &request) { return answer(request); });
}

bool FakeOnvifDevice::listen(const QHostAddress &address, quint16 port)
{
    return m_http.listen(address, port);
}

void FakeOnvifDevice::setCredentials(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
}

void FakeOnvifDevice::setIdentity(const QString &manufacturer, const QString &model,
                                  const QString &firmware, const QString &serial)
{
    m_manufacturer = manufacturer;
    m_model = model;
    m_firmware = firmware;
    m_serial = serial;
}

void FakeOnvifDevice::script(const QString &operation, const Script &script)
{
    m_scripts.insert(operation, script);
}

QStringList FakeOnvifDevice::operations() const
{
    QStringList names;
    for (const FakeHttpServer::Request &request : m_http.requests())
        names.append(operationOf(request.body));
    return names;
}

QVector<FakeHttpServer::Request> FakeOnvifDevice::requests(const QString &operation) const
{
    QVector<FakeHttpServer::Request> matching;
    for (const FakeHttpServer::Request &request : m_http.requests()) {
        if (operationOf(request.body) == operation)
            matching.append(request);
    }
    return matching;
}

QByteArray FakeOnvifDevice::senderFault(const QString &reason)
{
    return fault(QStringLiteral("Sender"), reason);
}

QByteArray FakeOnvifDevice::receiverFault(const QString &reason)
{
    return fault(QStringLiteral("Receiver"), reason);
}

QString FakeOnvifDevice::operationOf(const QByteArray &envelope)
{
    QXmlStreamReader reader(envelope);
    bool inBody = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (inBody)
            return reader.name().toString();
        inBody = reader.name() == QLatin1String("Body");
    }
    return QString();
}

FakeHttpServer::Response FakeOnvifDevice::answer(const FakeHttpServer::Request &request)
{
    const QString operation = operationOf(request.body);
    const Script script = m_scripts.value(operation);
    if (script.status != 0) {
        FakeHttpServer::Response scripted =
            FakeHttpServer::text(script.status, script.body, kSoapType);
        scripted.delayMs = script.delayMs;
        return scripted;
    }
    if (operation != QLatin1String("GetSystemDateAndTime") && !authorized(request.body)) {
        ++m_refused;
        return FakeHttpServer::text(
            kBadRequest, senderFault(QStringLiteral("Sender not Authorized")), kSoapType);
    }
    FakeHttpServer::Response response;
    QByteArray body = ptzAnswer(operation, request.body);
    if (body.isEmpty())
        body = realAnswer(operation, request.body);
    response =
        body.isEmpty()
            ? FakeHttpServer::text(kBadRequest,
                                   receiverFault(QStringLiteral("Action not supported")), kSoapType)
            : FakeHttpServer::text(200, body, kSoapType);
    response.delayMs = script.delayMs;
    return response;
}

bool FakeOnvifDevice::authorized(const QByteArray &envelope) const
{
    if (m_user.isEmpty())
        return true;
    const QByteArray nonce =
        QByteArray::fromBase64(elementText(envelope, QStringLiteral("Nonce")).toLatin1());
    const QString created = elementText(envelope, QStringLiteral("Created"));
    const QByteArray digest =
        QCryptographicHash::hash(nonce + created.toUtf8() + m_password.toUtf8(),
                                 QCryptographicHash::Sha1)
            .toBase64();
    const QDateTime stamp = QDateTime::fromString(created, Qt::ISODate);
    const QDateTime deviceNow = QDateTime::currentDateTimeUtc().addSecs(m_clockOffset);
    return elementText(envelope, QStringLiteral("Username")) == m_user && !nonce.isEmpty() &&
           elementText(envelope, QStringLiteral("Password")).toLatin1() == digest &&
           stamp.isValid() && qAbs(stamp.secsTo(deviceNow)) <= kClockSkewSeconds;
}

QByteArray FakeOnvifDevice::realAnswer(const QString &operation, const QByteArray &envelope) const
{
    if (m_answers.contains(operation))
        return wrap(m_answers.value(operation));
    if (operation == QLatin1String("GetSystemDateAndTime")) {
        const QDateTime utc = QDateTime::currentDateTimeUtc().addSecs(m_clockOffset);
        // Local time first: a client must read the UTC one.
        return wrap(QStringLiteral("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                                   "<tt:DateTimeType>Manual</tt:DateTimeType>%1%2"
                                   "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>")
                        .arg(dateTime(QStringLiteral("LocalDateTime"),
                                      utc.addSecs(kLocalHoursAhead * 3600)),
                             dateTime(QStringLiteral("UTCDateTime"), utc)));
    }
    if (operation == QLatin1String("GetDeviceInformation"))
        return wrap(
            QStringLiteral("<tds:GetDeviceInformationResponse>"
                           "<tds:Manufacturer>%1</tds:Manufacturer><tds:Model>%2</tds:Model>"
                           "<tds:FirmwareVersion>%3</tds:FirmwareVersion>"
                           "<tds:SerialNumber>%4</tds:SerialNumber>"
                           "<tds:HardwareId>1</tds:HardwareId>"
                           "</tds:GetDeviceInformationResponse>")
                .arg(m_manufacturer.toHtmlEscaped(), m_model.toHtmlEscaped(),
                     m_firmware.toHtmlEscaped(), m_serial.toHtmlEscaped()));
    if (operation == QLatin1String("GetCapabilities"))
        return capabilities();
    if (operation == QLatin1String("GetProfiles"))
        return profiles();
    if (operation == QLatin1String("GetStreamUri"))
        return streamUri(envelope);
    return searchAnswer(operation, envelope);
}

QByteArray FakeOnvifDevice::capabilities() const
{
    QString media;
    switch (m_mediaAddress) {
    case MediaAddress::Own:
        media = QStringLiteral("<tt:Media><tt:XAddr>%1</tt:XAddr></tt:Media>")
                    .arg(m_ptzService ? elsewhere(kMediaPath)
                                      : QStringLiteral("http://%1:%2%3")
                                            .arg(host())
                                            .arg(port())
                                            .arg(QLatin1String(kMediaPath)));
        break;
    case MediaAddress::NoMedia:
        break;
    case MediaAddress::NoXAddr:
        media = QStringLiteral("<tt:Media><tt:StreamingCapabilities/></tt:Media>");
        break;
    case MediaAddress::ForeignHost:
        media = QStringLiteral("<tt:Media><tt:XAddr>%1%2</tt:XAddr></tt:Media>")
                    .arg(kForeignMedia, QLatin1String(kOtherMediaPath));
        break;
    case MediaAddress::Broken:
        media = QStringLiteral("<tt:Media><tt:XAddr>http://camer`a.invalid:8080%1</tt:XAddr>"
                               "</tt:Media>")
                    .arg(QLatin1String(kOtherMediaPath));
        break;
    }
    if (m_ptzService)
        media +=
            QStringLiteral("<tt:PTZ><tt:XAddr>%1</tt:XAddr></tt:PTZ>").arg(elsewhere(kPtzPath));
    // The device service's own XAddr comes first: only Media's counts.
    return wrap(QStringLiteral("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                               "<tt:Device><tt:XAddr>http://%1:%2%3</tt:XAddr></tt:Device>%4"
                               "</tds:Capabilities></tds:GetCapabilitiesResponse>")
                    .arg(host())
                    .arg(port())
                    .arg(QLatin1String(kDevicePath), media));
}

QByteArray FakeOnvifDevice::profiles() const
{
    QString list;
    for (const Profile &p : m_profiles) {
        const QString source =
            p.sourceToken.isEmpty()
                ? QString()
                : QStringLiteral("<tt:VideoSourceConfiguration token=\"VSC_%1\">"
                                 "<tt:Name>src</tt:Name><tt:SourceToken>%1</tt:SourceToken>"
                                 "<tt:Bounds x=\"0\" y=\"0\" width=\"%2\" height=\"%3\"/>"
                                 "</tt:VideoSourceConfiguration>")
                      .arg(p.sourceToken.toHtmlEscaped())
                      .arg(p.width)
                      .arg(p.height);
        const QString size = p.width > 0 ? QStringLiteral("<tt:Width>%1</tt:Width>"
                                                          "<tt:Height>%2</tt:Height>")
                                               .arg(p.width)
                                               .arg(p.height)
                                         : QString();
        const QString ptz = p.ptz ? QStringLiteral("<tt:PTZConfiguration token=\"PTZ_1\">"
                                                   "<tt:Name>ptz</tt:Name><tt:NodeToken>node"
                                                   "</tt:NodeToken></tt:PTZConfiguration>")
                                  : QString();
        list += QStringLiteral("<trt:Profiles token=\"%1\" fixed=\"true\"><tt:Name>%1</tt:Name>%2"
                               "<tt:VideoEncoderConfiguration token=\"VEC_%1\">"
                               "<tt:Name>enc</tt:Name><tt:Encoding>H264</tt:Encoding>"
                               "<tt:Resolution>%3</tt:Resolution>"
                               "</tt:VideoEncoderConfiguration>%4</trt:Profiles>")
                    .arg(p.token.toHtmlEscaped(), source, size, ptz);
    }
    return wrap(QStringLiteral("<trt:GetProfilesResponse>%1</trt:GetProfilesResponse>").arg(list));
}

QByteArray FakeOnvifDevice::streamUri(const QByteArray &envelope) const
{
    const QString token = elementText(envelope, QStringLiteral("ProfileToken"));
    QString uri;
    for (const Profile &p : m_profiles) {
        if (p.token == token)
            uri = p.uri;
    }
    const QString element =
        uri.isEmpty() ? QString() : QStringLiteral("<tt:Uri>%1</tt:Uri>").arg(uri.toHtmlEscaped());
    return wrap(QStringLiteral("<trt:GetStreamUriResponse><trt:MediaUri>%1"
                               "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                               "<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri>"
                               "</trt:GetStreamUriResponse>")
                    .arg(element));
}

// ---- Recording search (Profile G) ----

namespace {

const QString kSearchNs = QStringLiteral("http://www.onvif.org/ver10/search/wsdl");

QString searchElement(const QString &name, const QString &content)
{
    return QStringLiteral("<tse:%1 xmlns:tse=\"%2\">%3</tse:%1>").arg(name, kSearchNs, content);
}

} // namespace

QByteArray FakeOnvifDevice::services() const
{
    QString search;
    switch (m_searchAddress) {
    case SearchAddress::Own:
        search = QStringLiteral("http://%1:%2%3")
                     .arg(host())
                     .arg(port())
                     .arg(QLatin1String(kSearchPath));
        break;
    case SearchAddress::ForeignHost:
        search = kForeignMedia + QLatin1String(kSearchPath);
        break;
    default:
        break;
    }
    const auto service = [](const QString &ns, const QString &address) {
        const QString xaddr = address.isEmpty()
                                  ? QString()
                                  : QStringLiteral("<tds:XAddr>%1</tds:XAddr>").arg(address);
        return QStringLiteral("<tds:Service><tds:Namespace>%1</tds:Namespace>%2<tds:Version>"
                              "<tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version>"
                              "</tds:Service>")
            .arg(ns, xaddr);
    };
    QString list = service(
        QStringLiteral("http://www.onvif.org/ver10/device/wsdl"),
        QStringLiteral("http://%1:%2%3").arg(host()).arg(port()).arg(QLatin1String(kDevicePath)));
    if (!search.isEmpty() || m_searchAddress == SearchAddress::NoXAddr)
        list += service(kSearchNs, search);
    list += service(
        QStringLiteral("http://www.onvif.org/ver10/media/wsdl"),
        QStringLiteral("http://%1:%2%3").arg(host()).arg(port()).arg(QLatin1String(kMediaPath)));
    return wrap(QStringLiteral("<tds:GetServicesResponse>%1</tds:GetServicesResponse>").arg(list));
}

QByteArray FakeOnvifDevice::searchAnswer(const QString &operation, const QByteArray &envelope) const
{
    if (operation == QLatin1String("GetServices"))
        return m_searchAddress == SearchAddress::None ? QByteArray() : services();
    if (m_searchAddress != SearchAddress::Own && m_searchAddress != SearchAddress::ForeignHost)
        return QByteArray();
    const QString token = elementText(envelope, QStringLiteral("SearchToken"));
    const QString state =
        m_neverCompleted ? QStringLiteral("Searching") : QStringLiteral("Completed");
    if (operation == QLatin1String("FindRecordings")) {
        m_recordingsSent = false;
        return wrap(searchElement(QStringLiteral("FindRecordingsResponse"),
                                  QStringLiteral("<tse:SearchToken>%1</tse:SearchToken>")
                                      .arg(QString::fromLatin1(kRecordingSearch).toHtmlEscaped())));
    }
    if (operation == QLatin1String("GetRecordingSearchResults")) {
        if (token != QLatin1String(kRecordingSearch))
            return QByteArray(); // a fault: unknown search
        QString infos;
        if (!m_recordingsSent) {
            for (const Recording &r : m_recordings) {
                infos += QStringLiteral("<tt:RecordingInformation><tt:RecordingToken>%1"
                                        "</tt:RecordingToken><tt:Source><tt:SourceId>src"
                                        "</tt:SourceId></tt:Source>")
                             .arg(r.token.toHtmlEscaped());
                if (!r.earliest.isEmpty())
                    infos += QStringLiteral("<tt:EarliestRecording>%1</tt:EarliestRecording>")
                                 .arg(r.earliest);
                if (!r.latest.isEmpty())
                    infos +=
                        QStringLiteral("<tt:LatestRecording>%1</tt:LatestRecording>").arg(r.latest);
                infos += QStringLiteral("<tt:RecordingStatus>Recording</tt:RecordingStatus>"
                                        "</tt:RecordingInformation>");
            }
            m_recordingsSent = true;
        }
        return wrap(searchElement(QStringLiteral("GetRecordingSearchResultsResponse"),
                                  QStringLiteral("<tse:ResultList><tt:SearchState>%1"
                                                 "</tt:SearchState>%2</tse:ResultList>")
                                      .arg(state, infos)));
    }
    if (operation == QLatin1String("FindEvents")) {
        m_eventsSent = false;
        return wrap(searchElement(QStringLiteral("FindEventsResponse"),
                                  QStringLiteral("<tse:SearchToken>%1</tse:SearchToken>")
                                      .arg(QString::fromLatin1(kEventSearch).toHtmlEscaped())));
    }
    if (operation == QLatin1String("GetEventSearchResults")) {
        if (token != QLatin1String(kEventSearch))
            return QByteArray();
        QString results;
        if (!m_eventsSent) {
            for (const Event &e : m_events)
                results +=
                    QStringLiteral("<tt:Result><tt:RecordingToken>rec</tt:RecordingToken>"
                                   "<tt:TrackToken>VIDEO001</tt:TrackToken><tt:Time>%1</tt:Time>"
                                   "<tt:Event><wsnt:Topic xmlns:wsnt=\"http://docs.oasis-open.org/"
                                   "wsn/b-2\" Dialect=\"http://www.onvif.org/ver10/tev/"
                                   "topicExpression/ConcreteSet\">%2</wsnt:Topic><wsnt:Message "
                                   "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><tt:Message "
                                   "UtcTime=\"%1\"><tt:Data><tt:SimpleItem Name=\"IsDataPresent\" "
                                   "Value=\"%3\"/></tt:Data></tt:Message></wsnt:Message></tt:Event>"
                                   "<tt:StartStateEvent>false</tt:StartStateEvent></tt:Result>")
                        .arg(e.time, e.topic, e.value);
            m_eventsSent = true;
        }
        return wrap(searchElement(QStringLiteral("GetEventSearchResultsResponse"),
                                  QStringLiteral("<tse:ResultList><tt:SearchState>%1"
                                                 "</tt:SearchState>%2</tse:ResultList>")
                                      .arg(state, results)));
    }
    if (operation == QLatin1String("EndSearch"))
        return wrap(searchElement(QStringLiteral("EndSearchResponse"),
                                  QStringLiteral("<tse:Endpoint>%1</tse:Endpoint>")
                                      .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))));
    return QByteArray();
}

// ------------------------------------------------------------ device details

void FakeOnvifDevice::setAnswer(const QString &operation, const QString &responseElement)
{
    m_answers.insert(operation, responseElement);
}

// ---- PTZ service ----

QString FakeOnvifDevice::elsewhere(const char *path) const
{
    const int otherPort = port() % 65535 + 1;
    return QStringLiteral("http://%1:%2%3")
        .arg(QLatin1String(kElsewhereHost))
        .arg(otherPort)
        .arg(QLatin1String(path));
}

QByteArray FakeOnvifDevice::ptzAnswer(const QString &operation, const QByteArray &envelope)
{
    if (operation == QLatin1String("ContinuousMove") || operation == QLatin1String("Stop"))
        return wrap(QStringLiteral("<tptz:%1Response/>").arg(operation));
    if (operation == QLatin1String("GetPresets")) {
        QString list;
        for (const PtzPreset &preset : m_ptzPresets) {
            const QString name =
                preset.name.isEmpty()
                    ? QString()
                    : QStringLiteral("<tt:Name>%1</tt:Name>").arg(preset.name.toHtmlEscaped());
            list += QStringLiteral("<tptz:Preset token=\"%1\">%2</tptz:Preset>")
                        .arg(preset.token.toHtmlEscaped(), name);
        }
        return wrap(
            QStringLiteral("<tptz:GetPresetsResponse>%1</tptz:GetPresetsResponse>").arg(list));
    }
    if (operation == QLatin1String("GotoPreset")) {
        const QString token = elementText(envelope, QStringLiteral("PresetToken"));
        for (const PtzPreset &preset : m_ptzPresets) {
            if (preset.token == token)
                return wrap(QStringLiteral("<tptz:GotoPresetResponse/>"));
        }
        return receiverFault(QStringLiteral("No such preset"));
    }
    if (operation == QLatin1String("SetPreset")) {
        QString token = elementText(envelope, QStringLiteral("PresetToken"));
        const QString name = elementText(envelope, QStringLiteral("PresetName"));
        if (token.isEmpty())
            token = QStringLiteral("Preset_%1").arg(m_ptzPresets.size() + 1);
        bool stored = false;
        for (PtzPreset &preset : m_ptzPresets) {
            if (preset.token == token) {
                preset.name = name;
                stored = true;
            }
        }
        if (!stored)
            m_ptzPresets.append({token, name});
        return wrap(QStringLiteral("<tptz:SetPresetResponse><tptz:PresetToken>%1"
                                   "</tptz:PresetToken></tptz:SetPresetResponse>")
                        .arg(token.toHtmlEscaped()));
    }
    return QByteArray();
}
