#include "protocols/Trassir.h"

#include "protocols/Echd.h"
#include "protocols/PseudoUrl.h"
#include "protocols/TrassirSdk.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

using namespace Trassir::Sdk;

namespace {

const QString kScheme = QStringLiteral("trassir");
const QString kArchive = QStringLiteral("archive");
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kTrust = QStringLiteral("trust");
constexpr int kPathParts = 2;

QString tr(const char *text)
{
    return QCoreApplication::translate("Trassir", text);
}

// The common tail of live and archive addresses: the RTSP port the server's
// video comes from, and whether the record trusts its certificate.
QString pseudo(const DeviceInfo &device, const QString &path, QUrlQuery query)
{
    query.addQueryItem(QStringLiteral("video"), QString::number(device.rtspPort));
    if (device.trustSelfSigned)
        query.addQueryItem(kTrust, QStringLiteral("1"));
    return PseudoUrl::build(kScheme, device, device.httpPort, path, query);
}

} // namespace

bool Trassir::isServer(const DeviceInfo &device)
{
    return device.vendor == QLatin1String("trassir_server");
}

bool Trassir::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("trassir://")) || Echd::isPseudo(url);
}

QString Trassir::liveUrl(const DeviceInfo &device, int channel, bool main)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("stream"),
                       main ? QStringLiteral("main") : QStringLiteral("sub"));
    return pseudo(device, QStringLiteral("/live/%1").arg(channel), query);
}

QString Trassir::archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                            const QDateTime &to)
{
    QUrlQuery query;
    query.addQueryItem(kFrom, QString::number(from.toSecsSinceEpoch()));
    query.addQueryItem(kTo, QString::number(to.toSecsSinceEpoch()));
    return pseudo(device, QStringLiteral("/archive/%1").arg(channel), query);
}

Trassir::Target Trassir::readPseudo(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QUrlQuery query(parsed);
    Target target;
    Server &server = target.server;
    server.host = parsed.host(QUrl::FullyDecoded);
    server.base = QStringLiteral("https://%1:%2")
                      .arg(server.host, QString::number(parsed.port(kDefaultSdkPort)));
    server.user = parsed.userName(QUrl::FullyDecoded);
    server.password = parsed.password(QUrl::FullyDecoded);
    const int video = query.queryItemValue(QStringLiteral("video")).toInt();
    server.videoPort = video >= 1 ? video : kDefaultVideoPort;
    server.trust = query.queryItemValue(kTrust) == QLatin1String("1");

    const QStringList parts = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != kPathParts)
        return target;
    target.valid = true;
    target.archive = parts.at(0) == kArchive;
    target.channel = parts.at(1).toInt();
    if (target.archive) {
        target.stream = QStringLiteral("archive_main");
        target.from = query.queryItemValue(kFrom).toLongLong();
        target.to = query.queryItemValue(kTo).toLongLong();
    } else {
        target.stream = query.queryItemValue(QStringLiteral("stream")) == QLatin1String("sub")
                            ? QStringLiteral("sub")
                            : QStringLiteral("main");
    }
    return target;
}

Trassir::Resolved Trassir::resolve(const QString &url, const std::atomic<bool> *cancel)
{
    Resolved resolved;
    if (Echd::isPseudo(url)) {
        resolved.url = Echd::resolve(url, &resolved.error, cancel);
        return resolved;
    }
    const Target target = readPseudo(url);
    if (!target.valid) {
        resolved.error = tr("TRASSIR: неверный адрес потока");
        return resolved;
    }
    const Server &server = target.server;
    const QString guid = guidOf(server, target.channel, &resolved.error, cancel);
    if (guid.isEmpty())
        return resolved;

    const QJsonObject reply = call(server,
                                   QStringLiteral("/get_video?channel=%1&container=rtsp&stream=%2")
                                       .arg(VendorHttp::encoded(guid), target.stream),
                                   &resolved.error, cancel);
    const QString token = reply.value(QLatin1String("token")).toString();
    if (token.isEmpty()) {
        if (resolved.error.isEmpty())
            resolved.error =
                tr("TRASSIR: сервер не выдал поток (проверьте права пользователя на канал)");
        return resolved;
    }
    resolved.url = QStringLiteral("rtsp://%1:%2/%3")
                       .arg(server.host, QString::number(server.videoPort), token);
    if (!target.archive)
        return resolved;

    resolved.trust = server.trust;
    Session current;
    if (session(server, &current, &resolved.error, cancel, false)) {
        resolved.playCmd =
            QStringLiteral(
                "%1/archive_command?command=play&start=%2&stop=%3&speed=1&sid=%4&token=%5")
                .arg(server.base, QString::number(target.from), QString::number(target.to),
                     VendorHttp::encoded(current.sid), VendorHttp::encoded(token));
    }
    return resolved;
}

void Trassir::afterOpen(const Resolved &resolved, const std::atomic<bool> *cancel)
{
    if (resolved.playCmd.isEmpty())
        return;
    Server server;
    server.trust = resolved.trust;
    QString ignored; // the stream plays or not; the opener sees that itself
    httpGet(server, resolved.playCmd, &ignored, cancel);
}

QPair<QString, QStringList> Trassir::channels(const DeviceInfo &device)
{
    const Server server = Sdk::serverOf(device);
    Session current;
    QString error;
    if (!session(server, &current, &error, nullptr, true))
        return {error, QStringList()};
    if (current.names.isEmpty())
        return {tr("TRASSIR: у пользователя нет доступных каналов"), QStringList()};
    return {QString(), current.names};
}
