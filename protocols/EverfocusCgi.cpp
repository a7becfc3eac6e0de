#include "protocols/EverfocusCgi.h"

#include "core/ErrorText.h"
#include "protocols/EverfocusReplies.h"

#include <QCoreApplication>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace {

constexpr int64_t kTimeoutUs = 8000000;
constexpr int64_t kRequestUs = 8000000;
constexpr int kChunkBytes = 4096;
constexpr int kCapBytes = 1048575;

VendorHttp::Options options()
{
    VendorHttp::Options o;
    o.timeoutUs = kTimeoutUs;
    o.chunkBytes = kChunkBytes;
    o.capBytes = kCapBytes;
    return o;
}

QString errorText(int code)
{
    if (code == VendorHttp::kTooLarge)
        return VendorHttp::tooLargeText(QCoreApplication::translate("Everfocus", "регистратора"),
                                        kCapBytes);
    if (code == AVERROR_EXIT || code == AVERROR(ETIMEDOUT))
        return QCoreApplication::translate("Everfocus", "регистратор не отвечает по HTTP");
    if (code == AVERROR_HTTP_UNAUTHORIZED)
        return QCoreApplication::translate("Everfocus", "неверный логин или пароль");
    return ErrorText::ffmpeg(code);
}

} // namespace

AVIOContext *Everfocus::openHttp(const QString &url, IoCtx *io, QString *error)
{
    int code = 0;
    AVIOContext *context = VendorHttp::open(url, options(), io, &code);
    if (!context && error)
        *error = errorText(code);
    return context;
}

QByteArray Everfocus::httpGet(const QString &url, IoCtx *io, QString *error)
{
    io->deadlineUs = av_gettime_relative() + kRequestUs;
    const VendorHttp::Body body = VendorHttp::get(url, options(), io);
    if (body.code != 0 && error)
        *error = errorText(body.code);
    return body.data;
}

QString Everfocus::registerStream(const QString &base, const char *cgi, IoCtx *io, QString *error)
{
    const QByteArray body =
        httpGet(QStringLiteral("%1/%2?cmd=register_stream").arg(base, QLatin1String(cgi)), io, error);
    return streamId(body);
}
