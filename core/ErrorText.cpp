#include "core/ErrorText.h"

#include <QCoreApplication>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

const QString kHttp = QStringLiteral("HTTP");
const QString kRtsp = QStringLiteral("RTSP");

QString tr(const char *text)
{
    return QCoreApplication::translate("ErrorText", text);
}

// The Russian text of a system error number; empty for one without its own.
QString systemText(int errnum)
{
    switch (errnum) {
    case ENOSPC:
        return tr("нет места на диске");
    case EDQUOT:
        return tr("превышена дисковая квота");
    case EFBIG:
        return tr("файл достиг предельного размера");
    case EROFS:
        return tr("диск доступен только для чтения");
    case EACCES:
        return tr("нет доступа");
    case EPERM:
        return tr("операция не разрешена");
    case ENOENT:
        return tr("файл или папка не найдены");
    case ENOTDIR:
        return tr("часть пути — не папка");
    case EIO:
        return tr("ошибка ввода-вывода");
    case ENOMEM:
        return tr("недостаточно памяти");
    case EMFILE:
    case ENFILE:
        return tr("открыто слишком много файлов");
    case ECONNREFUSED:
        return tr("соединение отклонено (порт закрыт или служба не запущена)");
    case ETIMEDOUT:
        return tr("время ожидания истекло");
    case ECONNRESET:
        return tr("соединение сброшено другой стороной");
    case ECONNABORTED:
        return tr("соединение прервано");
    case EPIPE:
        return tr("соединение разорвано");
    case EHOSTUNREACH:
        return tr("узел недоступен");
    case ENETUNREACH:
        return tr("сеть недоступна");
    case ENETDOWN:
        return tr("сеть отключена");
    case EADDRINUSE:
        return tr("адрес уже занят");
    case EADDRNOTAVAIL:
        return tr("адрес недоступен на этом компьютере");
    case EINVAL:
        return tr("недопустимый параметр");
    case EAGAIN:
        return tr("ресурс временно недоступен");
    case EPROTONOSUPPORT:
        return tr("другая сторона не поддерживает запрошенный протокол или транспорт");
    case EPROTO:
        return tr("ошибка протокола");
    case EOPNOTSUPP:
        return tr("операция не поддерживается");
    case ENOSYS:
        return tr("функция не поддерживается");
    case EAFNOSUPPORT:
        return tr("этот вид сетевого адреса не поддерживается");
    case EHOSTDOWN:
        return tr("узел не отвечает (выключен)");
    case ENOTCONN:
        return tr("нет соединения");
    case ENETRESET:
        return tr("соединение сброшено сетью");
    case ESHUTDOWN:
        return tr("соединение уже закрыто");
    case ENOBUFS:
        return tr("не хватает сетевых буферов");
    case EMSGSIZE:
        return tr("сообщение слишком длинное");
    case EINTR:
        return tr("вызов прерван");
    case ECANCELED:
        return tr("операция отменена");
    case EBUSY:
        return tr("устройство или ресурс заняты");
    case ENXIO:
    case ENODEV:
        return tr("устройство не найдено");
    case EBADF:
        return tr("неверный дескриптор файла");
    case ESPIPE:
        return tr("переход по потоку невозможен");
    case ERANGE:
        return tr("значение вне допустимых пределов");
    case EILSEQ:
        return tr("недопустимая последовательность байтов");
    case ENAMETOOLONG:
        return tr("слишком длинное имя файла");
    case EISDIR:
        return tr("это папка, а не файл");
    case EEXIST:
        return tr("файл уже существует");
    case ELOOP:
        return tr("в пути слишком много символических ссылок");
    default:
        return QString();
    }
}

// The text of an error status that FFmpeg reports in HTTP's codes, named by
// the protocol whose server answered: its RTSP client reports an RTSP
// server's statuses with the same codes. Empty for any other code.
QString statusText(int code, const QString &protocol)
{
    switch (code) {
    case AVERROR_HTTP_BAD_REQUEST:
        return tr("неверный запрос (%1 400)").arg(protocol);
    case AVERROR_HTTP_UNAUTHORIZED:
        return tr("неверный логин или пароль (%1 401)").arg(protocol);
    case AVERROR_HTTP_FORBIDDEN:
        return tr("доступ запрещён (%1 403)").arg(protocol);
    case AVERROR_HTTP_NOT_FOUND:
        return tr("не найдено на сервере (%1 404)").arg(protocol);
    case AVERROR_HTTP_OTHER_4XX:
        return tr("запрос отклонён сервером (%1 4xx)").arg(protocol);
    case AVERROR_HTTP_SERVER_ERROR:
        return tr("ошибка на сервере (%1 5xx)").arg(protocol);
    default:
        return QString();
    }
}

// The protocol whose server answers at a stream address: RTSP for rtsp://
// and rtsps://, HTTP for the rest.
QString answeringProtocol(const QString &url)
{
    const QString scheme = url.section(QLatin1String("://"), 0, 0).toLower();
    return scheme == QLatin1String("rtsp") || scheme == QLatin1String("rtsps") ? kRtsp : kHttp;
}

// The Russian text of one of FFmpeg's own codes; empty for one without its own.
QString ffmpegText(int code, const QString &protocol)
{
    const QString status = statusText(code, protocol);
    if (!status.isEmpty())
        return status;
    switch (code) {
    case AVERROR_EOF:
        return tr("конец потока");
    case AVERROR_EXIT:
        return tr("операция прервана");
    case AVERROR_INVALIDDATA:
        return tr("неверные данные в потоке");
    case AVERROR_PROTOCOL_NOT_FOUND:
        return tr("протокол не поддерживается");
    case AVERROR_DEMUXER_NOT_FOUND:
        return tr("формат потока не распознан");
    case AVERROR_MUXER_NOT_FOUND:
        return tr("формат файла не поддерживается");
    case AVERROR_DECODER_NOT_FOUND:
        return tr("нет декодера для этого кодека");
    case AVERROR_ENCODER_NOT_FOUND:
        return tr("нет кодировщика для этого кодека");
    case AVERROR_STREAM_NOT_FOUND:
        return tr("нужная дорожка в потоке не найдена");
    case AVERROR_OPTION_NOT_FOUND:
        return tr("параметр не найден");
    case AVERROR_BSF_NOT_FOUND:
        return tr("фильтр потока не найден");
    case AVERROR_FILTER_NOT_FOUND:
        return tr("фильтр не найден");
    case AVERROR_PATCHWELCOME:
        return tr("возможность потока пока не поддерживается видеобиблиотекой");
    case AVERROR_EXPERIMENTAL:
        return tr("возможность потока поддерживается видеобиблиотекой только как опытная");
    case AVERROR_INPUT_CHANGED:
        return tr("параметры входного потока изменились");
    case AVERROR_OUTPUT_CHANGED:
        return tr("параметры выходного потока изменились");
    case AVERROR_BUFFER_TOO_SMALL:
        return tr("буфер слишком мал");
    case AVERROR_EXTERNAL:
        return tr("ошибка во внешней библиотеке");
    case AVERROR_BUG:
    case AVERROR_BUG2:
        return tr("внутренняя ошибка видеобиблиотеки");
    case AVERROR_UNKNOWN:
        return tr("неизвестная ошибка");
    default:
        // AVERROR(e) is the negated system error number.
        return code < 0 ? systemText(AVUNERROR(code)) : QString();
    }
}

} // namespace

namespace ErrorText {

QString ffmpeg(int code)
{
    const QString text = ffmpegText(code, kHttp);
    return text.isEmpty() ? original(code) : text;
}

QString stream(int code, const QString &url)
{
    const QString text = ffmpegText(code, answeringProtocol(url));
    return text.isEmpty() ? original(code) : text;
}

QString system(int errnum)
{
    return ffmpeg(AVERROR(errnum));
}

QString original(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

QString logged(int code)
{
    const QString own = original(code);
    const QString text = ffmpeg(code);
    return text == own ? text : QStringLiteral("%1 (%2)").arg(text, own);
}

} // namespace ErrorText
