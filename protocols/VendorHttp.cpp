#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QUrl>

#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace {

const char kUserAgent[] = "ORV.CAM Viewer";
const QString kHttps = QStringLiteral("https://");
constexpr qint64 kMebibyte = 1024 * 1024;

} // namespace

bool VendorHttp::Interrupt::fired() const
{
    if ((cancel && cancel->load()) || (quit && quit->load()))
        return true;
    return deadlineUs > 0 && av_gettime_relative() > deadlineUs;
}

int VendorHttp::Interrupt::callback(void *opaque)
{
    return static_cast<const Interrupt *>(opaque)->fired() ? 1 : 0;
}

AVIOContext *VendorHttp::open(const QString &url, const Options &options, Interrupt *interrupt,
                              int *code)
{
    AVDictionary *dict = nullptr;
    if (url.startsWith(kHttps))
        av_dict_set(&dict, "tls_verify", options.trust ? "0" : "1", 0);
    if (options.timeoutUs > 0)
        av_dict_set_int(&dict, "timeout", options.timeoutUs, 0);
    if (options.userAgent)
        av_dict_set(&dict, "user_agent", kUserAgent, 0);
    if (options.noReconnect)
        av_dict_set(&dict, "reconnect", "0", 0);
    const AVIOInterruptCB callback{&Interrupt::callback, interrupt};
    AVIOContext *io = nullptr;
    const int result = avio_open2(&io, url.toUtf8().constData(), AVIO_FLAG_READ, &callback, &dict);
    av_dict_free(&dict);
    *code = result < 0 ? result : 0;
    return result < 0 ? nullptr : io;
}

VendorHttp::Body VendorHttp::get(const QString &url, const Options &options, Interrupt *interrupt)
{
    Body body;
    AVIOContext *io = open(url, options, interrupt, &body.code);
    if (!io)
        return body;
    std::vector<unsigned char> chunk(size_t(options.chunkBytes));
    for (;;) {
        const int read = avio_read(io, chunk.data(), options.chunkBytes);
        if (read < 0 && read != AVERROR_EOF) {
            // Broken off, or stopped by the deadline or a flag: what came is
            // only the beginning of the body, not the body.
            body.data = QByteArray();
            body.code = read;
            break;
        }
        if (read <= 0)
            break;
        if (qint64(body.data.size()) + read > options.capBytes) {
            body.data = QByteArray();
            body.code = kTooLarge;
            break;
        }
        body.data.append(reinterpret_cast<const char *>(chunk.data()), read);
    }
    avio_closep(&io);
    return body;
}

QString VendorHttp::tooLargeText(const QString &whose, int capBytes)
{
    const qint64 mebibytes = (qint64(capBytes) + kMebibyte - 1) / kMebibyte;
    return QCoreApplication::translate("VendorHttp", "ответ %1 больше %2 МиБ")
        .arg(whose, QString::number(mebibytes));
}

QString VendorHttp::encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
