#include "core/ErrorText.h"

#include <QCoreApplication>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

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
    default:
        return QString();
    }
}

// The Russian text of one of FFmpeg's own codes; empty for one without its own.
QString ffmpegText(int code)
{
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
    case AVERROR_HTTP_BAD_REQUEST:
        return tr("неверный запрос (HTTP 400)");
    case AVERROR_HTTP_UNAUTHORIZED:
        return tr("неверный логин или пароль (HTTP 401)");
    case AVERROR_HTTP_FORBIDDEN:
        return tr("доступ запрещён (HTTP 403)");
    case AVERROR_HTTP_NOT_FOUND:
        return tr("не найдено на сервере (HTTP 404)");
    case AVERROR_HTTP_OTHER_4XX:
        return tr("запрос отклонён сервером (HTTP 4xx)");
    case AVERROR_HTTP_SERVER_ERROR:
        return tr("ошибка на сервере (HTTP 5xx)");
    default:
        // AVERROR(e) is the negated system error number.
        return code < 0 ? systemText(AVUNERROR(code)) : QString();
    }
}

} // namespace

namespace ErrorText {

QString ffmpeg(int code)
{
    const QString text = ffmpegText(code);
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
