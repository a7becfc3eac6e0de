#include "protocols/HiChip.h"

#include "core/ErrorText.h"
#include "core/UrlCredentials.h"
#include "core/UrlHost.h"
#include "protocols/PseudoUrl.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace {

constexpr int kDefaultWebPort = 80;
constexpr int64_t kListingTimeoutUs = 8000000;
constexpr int kListingChunkBytes = 16384;
constexpr int kListingCapBytes = 4194303;
const QString kScheme = QStringLiteral("hichip");
const QString kRecordPrefix = QStringLiteral("record");
const QString kSlash = QStringLiteral("/");

QString tr(const char *text)
{
    return QCoreApplication::translate("HiChip", text);
}

// Compiled once, on first use (thread-safe static initialisation).
const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QStringLiteral("<a\\s+href=\"([^\"]+)\""),
                              QRegularExpression::CaseInsensitiveOption);
        re.optimize();
        return re;
    }();
    return pattern;
}

const QRegularExpression &filePattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QStringLiteral("^([A-Z])(\\d{6})_(\\d{6})_(\\d{6})\\.(264|265)$"));
        re.optimize();
        return re;
    }();
    return pattern;
}

// One plain name, optionally with one trailing "/": never "." or "..", no
// further "/", also once percent-decoded, so that no entry leads outside
// the folder that listed it.
bool isPlainName(const QString &entry)
{
    QString name = entry;
    if (name.endsWith(kSlash))
        name.chop(1);
    for (const QString &form : {name, QUrl::fromPercentEncoding(name.toUtf8())}) {
        if (form.isEmpty() || form == QLatin1String(".") || form == QLatin1String("..") ||
            form.contains(QLatin1Char('/')) || form.contains(QLatin1Char('\\')))
            return false;
    }
    return true;
}

// The entry a link names inside the folder path, or an empty text.
QString entryOf(const QString &link, const QString &path)
{
    QString rest = link;
    if (link.startsWith(path) && link.size() > path.size())
        rest = link.mid(path.size());
    if (rest.startsWith(kSlash) || rest.startsWith(QLatin1Char('?')))
        return QString();
    if (rest.startsWith(QLatin1String("..")) || rest.contains(QLatin1String("/..")))
        return QString();
    return isPlainName(rest) ? rest : QString();
}

QString dayErrorText(int code)
{
    if (code == VendorHttp::kTooLarge)
        return tr("CamHi: %1").arg(VendorHttp::tooLargeText(tr("камеры"), kListingCapBytes));
    if (code == AVERROR_HTTP_UNAUTHORIZED || code == AVERROR_HTTP_FORBIDDEN)
        return tr("CamHi: неверный логин или пароль (карта памяти)");
    if (code == AVERROR(ETIMEDOUT) || code == AVERROR_EXIT)
        return tr("CamHi: нет ответа от камеры");
    return tr("CamHi: %1").arg(ErrorText::ffmpeg(code));
}

// The entries of one folder listing at base + path: single names, folders
// with a trailing "/", each once, in order of appearance. On failure empty,
// with FFmpeg's code in *error; 0 there on success.
QStringList listing(const QString &base, const QString &path, int *error,
                    const std::atomic<bool> *cancel)
{
    VendorHttp::Options options;
    options.timeoutUs = kListingTimeoutUs;
    options.chunkBytes = kListingChunkBytes;
    options.capBytes = kListingCapBytes;
    options.noReconnect = true;
    // FFmpeg's "timeout" counts silence only; the deadline holds for the
    // whole listing, however slowly it trickles in.
    VendorHttp::Interrupt interrupt{av_gettime_relative() + kListingTimeoutUs, cancel};
    const VendorHttp::Body body = VendorHttp::get(base + path, options, &interrupt);
    if (body.code < 0) {
        if (error)
            *error = body.code;
        return QStringList();
    }
    if (error)
        *error = 0;
    return HiChip::listingEntries(body.data, path);
}

} // namespace

QStringList HiChip::listingEntries(const QByteArray &page, const QString &path)
{
    QStringList entries;
    QRegularExpressionMatchIterator links = linkPattern().globalMatch(QString::fromUtf8(page));
    while (links.hasNext()) {
        const QString entry = entryOf(links.next().captured(1), path);
        if (!entry.isEmpty() && !entries.contains(entry))
            entries.append(entry);
    }
    return entries;
}

bool HiChip::fileOf(const QString &name, const QString &folder, File *file)
{
    const QRegularExpressionMatch match = filePattern().match(name);
    if (!match.hasMatch())
        return false;
    const QDate date =
        QDate::fromString(QLatin1String("20") + match.captured(2), QStringLiteral("yyyyMMdd"));
    const QTime start = QTime::fromString(match.captured(3), QStringLiteral("HHmmss"));
    const QTime end = QTime::fromString(match.captured(4), QStringLiteral("HHmmss"));
    if (!date.isValid() || !start.isValid() || !end.isValid())
        return false;
    file->start = QDateTime(date, start);
    file->end = QDateTime(end < start ? date.addDays(1) : date, end);
    file->alarm = match.captured(1) == QLatin1String("A");
    file->path = folder + name;
    return true;
}

bool HiChip::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("hichip://"));
}

int HiChip::webPort(const DeviceInfo &device)
{
    return device.port < 1 ? kDefaultWebPort : device.port;
}

QString HiChip::archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                           const QDateTime &to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), QString::number(from.toSecsSinceEpoch()));
    query.addQueryItem(QStringLiteral("to"), QString::number(to.toSecsSinceEpoch()));
    return PseudoUrl::build(kScheme, device, webPort(device),
                            QStringLiteral("/archive/%1").arg(channel), query);
}

QString HiChip::baseUrl(const QString &host, int port, const QString &user, const QString &password)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    UrlHost::set(url, host);
    url.setPort(port);
    UrlCredentials::set(url, user, password);
    return url.toString(QUrl::FullyEncoded);
}

QVector<HiChip::File> HiChip::recordedDay(const DeviceInfo &device, const QDate &day,
                                          QString *error, const std::atomic<bool> *cancel)
{
    const QString base = baseUrl(device.host, webPort(device), device.user, device.password);
    const QString dayFolder =
        QStringLiteral("/sd/%1/").arg(day.toString(QStringLiteral("yyyyMMdd")));
    int code = 0;
    const QStringList entries = listing(base, dayFolder, &code, cancel);
    if (code == AVERROR_HTTP_NOT_FOUND)
        return {};
    if (code < 0) {
        if (error)
            *error = dayErrorText(code);
        return {};
    }
    QVector<File> files;
    for (const QString &entry : entries) {
        if (!entry.startsWith(kRecordPrefix) || !entry.endsWith(kSlash))
            continue;
        const QString folder = dayFolder + entry;
        // A folder that cannot be listed adds nothing; one past the cap would
        // show part of the day as the whole day.
        int folderCode = 0;
        const QStringList names = listing(base, folder, &folderCode, cancel);
        if (cancel && cancel->load())
            return {};
        if (folderCode == VendorHttp::kTooLarge) {
            if (error)
                *error = dayErrorText(folderCode);
            return {};
        }
        for (const QString &name : names) {
            File file;
            if (fileOf(name, folder, &file))
                files.append(file);
        }
    }
    std::sort(files.begin(), files.end(),
              [](const File &a, const File &b) { return a.start < b.start; });
    return files;
}
