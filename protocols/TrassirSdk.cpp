#include "protocols/TrassirSdk.h"

#include "core/ErrorText.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

extern "C" {
#include <libavutil/time.h>
}

namespace {

constexpr qint64 kRequestUs = 8000000;
constexpr qint64 kSidIdleUs = 840000000; // 14 minutes since the last use
constexpr qint64 kLoginSpacingUs = 5500000;
constexpr qint64 kUsPerMs = 1000;
constexpr int kSliceMs = 50;

std::mutex g_m;
QHash<QString, Trassir::Sdk::Session> g_sessions; // under g_m; entries live until exit

qint64 realClock()
{
    return av_gettime_relative();
}

void realSleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::atomic<qint64 (*)()> g_clock{&realClock};
std::atomic<void (*)(int)> g_sleep{&realSleep};

qint64 now()
{
    return g_clock.load()();
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Trassir", text);
}

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

// Sleeps waitMs in slices, checking the flag before each and after the last.
bool sleepFor(qint64 waitMs, const std::atomic<bool> *cancel)
{
    for (qint64 slept = 0; slept < waitMs; slept += kSliceMs) {
        if (cancelled(cancel))
            return false;
        g_sleep.load()(int(std::min<qint64>(kSliceMs, waitMs - slept)));
    }
    return !cancelled(cancel);
}

QString errorCode(const QJsonObject &object)
{
    return object.value(QLatin1String("error_code")).toVariant().toString();
}

// The channel list of a fresh sid: local channels, then remote ones. A
// failed or empty reply leaves both lists empty.
void loadChannels(const Trassir::Sdk::Server &server, Trassir::Sdk::Session *session,
                  const std::atomic<bool> *cancel)
{
    QString ignored;
    const QByteArray body = Trassir::Sdk::httpGet(
        server, server.base + QStringLiteral("/channels?sid=") + VendorHttp::encoded(session->sid),
        &ignored, cancel);
    const QJsonObject reply = Trassir::Sdk::parseJson(body).object();
    for (const QLatin1String member :
         {QLatin1String("channels"), QLatin1String("remote_channels")}) {
        for (const QJsonValue &element : reply.value(member).toArray()) {
            const QJsonObject channel = element.toObject();
            const QString guid = channel.value(QLatin1String("guid")).toString();
            if (guid.isEmpty())
                continue;
            session->guids.append(guid);
            session->names.append(channel.value(QLatin1String("name")).toString());
        }
    }
}

} // namespace

namespace Trassir::Sdk {

Server serverOf(const DeviceInfo &device)
{
    Server server;
    server.base =
        QStringLiteral("https://%1:%2").arg(device.host, QString::number(device.httpPort));
    server.host = device.host;
    server.videoPort = device.rtspPort;
    server.user = device.user;
    server.password = device.password;
    server.trust = device.trustSelfSigned;
    return server;
}

QString key(const Server &server)
{
    const QByteArray digest =
        QCryptographicHash::hash(server.password.toUtf8(), QCryptographicHash::Sha256).toHex();
    return server.base + QLatin1Char('|') + server.user + QLatin1Char('|') +
           QString::fromLatin1(digest);
}

QByteArray httpGet(const Server &server, const QString &url, QString *error,
                   const std::atomic<bool> *cancel)
{
    VendorHttp::Interrupt interrupt{av_gettime_relative() + kRequestUs, cancel};
    VendorHttp::Options options;
    options.timeoutUs = kRequestUs;
    options.trust = server.trust;
    const VendorHttp::Body body = VendorHttp::get(url, options, &interrupt);
    if (body.code < 0) {
        *error = body.code == VendorHttp::kTooLarge
                     ? VendorHttp::tooLargeText(tr("сервера"), options.capBytes)
                     : ErrorText::ffmpeg(body.code);
        return QByteArray();
    }
    return body.data;
}

QJsonDocument parseJson(const QByteArray &bytes)
{
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QString text =
        QString::fromUtf8(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    text.remove(comment);
    return QJsonDocument::fromJson(text.toUtf8());
}

bool okResult(const QJsonObject &object)
{
    return object.value(QLatin1String("success")).toVariant().toInt() == 1;
}

QString sdkError(const QJsonObject &object, const QString &fallback)
{
    const QString code = errorCode(object);
    if (code.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
        code.contains(QLatin1String("user"), Qt::CaseInsensitive))
        return tr("TRASSIR: неверный логин/пароль (нужен пользователь с правом входа с "
                  "мобильных/веб)");
    if (!code.isEmpty())
        return tr("TRASSIR: %1").arg(code);
    return fallback;
}

QString connectError(const Server &server, const QString &detail)
{
    const QString why = detail.isEmpty() ? tr("нет ответа") : detail;
    if (!server.trust && server.base.startsWith(QLatin1String("https://")))
        return tr("TRASSIR SDK недоступен (%1). Если на сервере самоподписанный сертификат — "
                  "включите «Доверять сертификату сервера» в настройках устройства. Также "
                  "проверьте порт SDK и что SDK включён")
            .arg(why);
    return tr("TRASSIR SDK недоступен (%1). Проверьте порт SDK и что SDK включён на сервере")
        .arg(why);
}

bool session(const Server &server, Session *out, QString *error, const std::atomic<bool> *cancel,
             bool fresh, bool *reused)
{
    if (reused)
        *reused = false;
    const QString cacheKey = key(server);
    qint64 waitUs = 0;
    {
        const qint64 start = now();
        const std::lock_guard<std::mutex> lock(g_m);
        Session &entry = g_sessions[cacheKey];
        if (!fresh && !entry.sid.isEmpty() && start - entry.usedAt < kSidIdleUs) {
            entry.usedAt = start;
            *out = entry;
            if (reused)
                *reused = true;
            return true;
        }
        if (entry.loginAt != 0)
            waitUs = entry.loginAt + kLoginSpacingUs - start;
    }
    if (waitUs > 0 && !sleepFor(waitUs / kUsPerMs, cancel))
        return false;
    {
        const qint64 attempt = now();
        const std::lock_guard<std::mutex> lock(g_m);
        g_sessions[cacheKey].loginAt = attempt;
    }

    QString getError;
    const QByteArray body = httpGet(
        server,
        server.base + QStringLiteral("/login?username=") + VendorHttp::encoded(server.user) +
            QStringLiteral("&password=") + VendorHttp::encoded(server.password),
        &getError, cancel);
    const QJsonObject reply = parseJson(body).object();
    const QString sid = reply.value(QLatin1String("sid")).toString();
    if (!okResult(reply) || sid.isEmpty()) {
        *error = body.isEmpty() ? connectError(server, getError)
                                : sdkError(reply, tr("TRASSIR: вход не выполнен"));
        return false;
    }
    Session loggedIn;
    loggedIn.loginAt = now();
    loggedIn.sid = sid;
    loadChannels(server, &loggedIn, cancel);
    loggedIn.usedAt = now();
    {
        const std::lock_guard<std::mutex> lock(g_m);
        g_sessions[cacheKey] = loggedIn;
    }
    *out = loggedIn;
    return true;
}

QJsonObject call(const Server &server, const QString &pathAndQuery, QString *error,
                 const std::atomic<bool> *cancel)
{
    const QLatin1Char separator(pathAndQuery.contains(QLatin1Char('?')) ? '&' : '?');
    for (bool fresh : {false, true}) {
        Session current;
        if (!session(server, &current, error, cancel, fresh))
            return QJsonObject();
        QString getError;
        const QByteArray body =
            httpGet(server,
                    server.base + pathAndQuery + separator + QStringLiteral("sid=") +
                        VendorHttp::encoded(current.sid),
                    &getError, cancel);
        const QJsonObject reply = parseJson(body).object();
        if (okResult(reply))
            return reply;
        const QString code = errorCode(reply);
        const bool sidRejected = code.contains(QLatin1String("sid"), Qt::CaseInsensitive) ||
                                 code.contains(QLatin1String("session"), Qt::CaseInsensitive);
        if (!fresh && sidRejected)
            continue;
        *error = body.isEmpty() ? connectError(server, getError)
                                : sdkError(reply, tr("TRASSIR: ошибка запроса"));
        return QJsonObject();
    }
    return QJsonObject();
}

QString guidOf(const Server &server, int channel, QString *error, const std::atomic<bool> *cancel)
{
    Session current;
    bool reused = false;
    if (!session(server, &current, error, cancel, false, &reused))
        return QString();
    // A cached empty list may come from a /channels request that failed at
    // login: ask once more rather than report no channels for the sid's life.
    if (reused && current.guids.isEmpty() && !session(server, &current, error, cancel, true))
        return QString();
    if (channel < 1 || channel > current.guids.size()) {
        *error = tr("TRASSIR: канала %1 нет на сервере (каналов: %2)")
                     .arg(channel)
                     .arg(current.guids.size());
        return QString();
    }
    return current.guids.at(channel - 1);
}

bool pause(int slices, const std::atomic<bool> *cancel)
{
    return sleepFor(qint64(slices) * kSliceMs, cancel);
}

void setClockForTest(qint64 (*clock)(), void (*sleep)(int ms))
{
    const std::lock_guard<std::mutex> lock(g_m);
    // The sessions' times were read on the other clock: a login time far
    // ahead of the new clock would hold the next login back for days.
    g_sessions.clear();
    g_clock = clock ? clock : &realClock;
    g_sleep = sleep ? sleep : &realSleep;
}

} // namespace Trassir::Sdk
