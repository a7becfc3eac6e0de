#include "core/ErrorText.h"

#include <QtTest>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

// The operator's texts of library and system error codes: the common ones in
// Russian, the rare rest as the library says it, and the log keeping both.
class tst_ErrorText : public QObject {
    Q_OBJECT

private slots:
    void ffmpegCodes_data();
    void ffmpegCodes();
    void streamStatusesNameTheProtocol_data();
    void streamStatusesNameTheProtocol();
    void systemNumbers_data();
    void systemNumbers();
    void rareCodesKeepTheLibraryText_data();
    void rareCodesKeepTheLibraryText();
};

namespace {

bool hasLatinWord(const QString &text)
{
    // "HTTP 404" names the status as the operator sees it on the device.
    QString rest = text;
    rest.remove(QRegularExpression(QStringLiteral("HTTP [0-9x]{3}")));
    return rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")));
}

} // namespace

void tst_ErrorText::ffmpegCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("disk full") << AVERROR(ENOSPC) << "нет места на диске";
    QTest::newRow("file size limit") << AVERROR(EFBIG) << "файл достиг предельного размера";
    QTest::newRow("quota") << AVERROR(EDQUOT) << "превышена дисковая квота";
    QTest::newRow("read-only disk") << AVERROR(EROFS) << "диск доступен только для чтения";
    QTest::newRow("no access") << AVERROR(EACCES) << "нет доступа";
    QTest::newRow("no such file") << AVERROR(ENOENT) << "файл или папка не найдены";
    QTest::newRow("input/output") << AVERROR(EIO) << "ошибка ввода-вывода";
    QTest::newRow("refused") << AVERROR(ECONNREFUSED)
                             << "соединение отклонено (порт закрыт или служба не запущена)";
    QTest::newRow("timed out") << AVERROR(ETIMEDOUT) << "время ожидания истекло";
    QTest::newRow("reset") << AVERROR(ECONNRESET) << "соединение сброшено другой стороной";
    QTest::newRow("host unreachable") << AVERROR(EHOSTUNREACH) << "узел недоступен";
    QTest::newRow("network unreachable") << AVERROR(ENETUNREACH) << "сеть недоступна";
    QTest::newRow("no memory") << AVERROR(ENOMEM) << "недостаточно памяти";
    QTest::newRow("end of stream") << AVERROR_EOF << "конец потока";
    QTest::newRow("interrupted") << AVERROR_EXIT << "операция прервана";
    QTest::newRow("invalid data") << AVERROR_INVALIDDATA << "неверные данные в потоке";
    QTest::newRow("protocol") << AVERROR_PROTOCOL_NOT_FOUND << "протокол не поддерживается";
    QTest::newRow("decoder") << AVERROR_DECODER_NOT_FOUND << "нет декодера для этого кодека";
    QTest::newRow("HTTP 400") << AVERROR_HTTP_BAD_REQUEST << "неверный запрос (HTTP 400)";
    QTest::newRow("HTTP 401") << AVERROR_HTTP_UNAUTHORIZED
                              << "неверный логин или пароль (HTTP 401)";
    QTest::newRow("HTTP 403") << AVERROR_HTTP_FORBIDDEN << "доступ запрещён (HTTP 403)";
    QTest::newRow("HTTP 404") << AVERROR_HTTP_NOT_FOUND << "не найдено на сервере (HTTP 404)";
    QTest::newRow("HTTP 4xx") << AVERROR_HTTP_OTHER_4XX << "запрос отклонён сервером (HTTP 4xx)";
    QTest::newRow("HTTP 5xx") << AVERROR_HTTP_SERVER_ERROR << "ошибка на сервере (HTTP 5xx)";

    // What opening a stream, reading its parameters and opening its decoder
    // return besides the above: the stream check shows each of them.
    QTest::newRow("transport refused") << AVERROR(EPROTONOSUPPORT)
                                       << "другая сторона не поддерживает запрошенный протокол "
                                          "или транспорт";
    QTest::newRow("protocol error") << AVERROR(EPROTO) << "ошибка протокола";
    QTest::newRow("not supported") << AVERROR(EOPNOTSUPP) << "операция не поддерживается";
    QTest::newRow("not implemented") << AVERROR(ENOSYS) << "функция не поддерживается";
    QTest::newRow("address family")
        << AVERROR(EAFNOSUPPORT) << "этот вид сетевого адреса не поддерживается";
    QTest::newRow("host down") << AVERROR(EHOSTDOWN) << "узел не отвечает (выключен)";
    QTest::newRow("not connected") << AVERROR(ENOTCONN) << "нет соединения";
    QTest::newRow("network reset") << AVERROR(ENETRESET) << "соединение сброшено сетью";
    QTest::newRow("shut down") << AVERROR(ESHUTDOWN) << "соединение уже закрыто";
    QTest::newRow("aborted") << AVERROR(ECONNABORTED) << "соединение прервано";
    QTest::newRow("broken pipe") << AVERROR(EPIPE) << "соединение разорвано";
    QTest::newRow("network down") << AVERROR(ENETDOWN) << "сеть отключена";
    QTest::newRow("address not here")
        << AVERROR(EADDRNOTAVAIL) << "адрес недоступен на этом компьютере";
    QTest::newRow("no buffers") << AVERROR(ENOBUFS) << "не хватает сетевых буферов";
    QTest::newRow("message size") << AVERROR(EMSGSIZE) << "сообщение слишком длинное";
    QTest::newRow("interrupted call") << AVERROR(EINTR) << "вызов прерван";
    QTest::newRow("cancelled") << AVERROR(ECANCELED) << "операция отменена";
    QTest::newRow("try again") << AVERROR(EAGAIN) << "ресурс временно недоступен";
    QTest::newRow("invalid argument") << AVERROR(EINVAL) << "недопустимый параметр";
    QTest::newRow("busy") << AVERROR(EBUSY) << "устройство или ресурс заняты";
    QTest::newRow("no such device") << AVERROR(ENODEV) << "устройство не найдено";
    QTest::newRow("no such address") << AVERROR(ENXIO) << "устройство не найдено";
    QTest::newRow("bad descriptor") << AVERROR(EBADF) << "неверный дескриптор файла";
    QTest::newRow("no seek") << AVERROR(ESPIPE) << "переход по потоку невозможен";
    QTest::newRow("out of range") << AVERROR(ERANGE) << "значение вне допустимых пределов";
    QTest::newRow("byte sequence") << AVERROR(EILSEQ) << "недопустимая последовательность байтов";
    QTest::newRow("long name") << AVERROR(ENAMETOOLONG) << "слишком длинное имя файла";
    QTest::newRow("a folder") << AVERROR(EISDIR) << "это папка, а не файл";
    QTest::newRow("exists") << AVERROR(EEXIST) << "файл уже существует";
    QTest::newRow("link loop") << AVERROR(ELOOP) << "в пути слишком много символических ссылок";
    QTest::newRow("too many files") << AVERROR(EMFILE) << "открыто слишком много файлов";
    QTest::newRow("demuxer") << AVERROR_DEMUXER_NOT_FOUND << "формат потока не распознан";
    QTest::newRow("stream") << AVERROR_STREAM_NOT_FOUND << "нужная дорожка в потоке не найдена";
    QTest::newRow("option") << AVERROR_OPTION_NOT_FOUND << "параметр не найден";
    QTest::newRow("bitstream filter") << AVERROR_BSF_NOT_FOUND << "фильтр потока не найден";
    QTest::newRow("filter") << AVERROR_FILTER_NOT_FOUND << "фильтр не найден";
    QTest::newRow("not yet supported")
        << AVERROR_PATCHWELCOME << "возможность потока пока не поддерживается видеобиблиотекой";
    QTest::newRow("experimental")
        << AVERROR_EXPERIMENTAL
        << "возможность потока поддерживается видеобиблиотекой только как опытная";
    QTest::newRow("input changed")
        << AVERROR_INPUT_CHANGED << "параметры входного потока изменились";
    QTest::newRow("output changed")
        << AVERROR_OUTPUT_CHANGED << "параметры выходного потока изменились";
    QTest::newRow("buffer too small") << AVERROR_BUFFER_TOO_SMALL << "буфер слишком мал";
    QTest::newRow("external library") << AVERROR_EXTERNAL << "ошибка во внешней библиотеке";
    QTest::newRow("FFmpeg bug") << AVERROR_BUG << "внутренняя ошибка видеобиблиотеки";
    QTest::newRow("FFmpeg bug 2") << AVERROR_BUG2 << "внутренняя ошибка видеобиблиотеки";
    QTest::newRow("unknown") << AVERROR_UNKNOWN << "неизвестная ошибка";
}

// Each text is Russian, and the log line keeps FFmpeg's own words beside it.
void tst_ErrorText::ffmpegCodes()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ErrorText::ffmpeg(code), text);
    QVERIFY2(!hasLatinWord(ErrorText::ffmpeg(code)), qPrintable(ErrorText::ffmpeg(code)));

    char own[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, own, sizeof own);
    QCOMPARE(ErrorText::original(code), QString::fromLocal8Bit(own));
    QVERIFY(!ErrorText::original(code).isEmpty());
    QCOMPARE(ErrorText::logged(code),
             QStringLiteral("%1 (%2)").arg(text, QString::fromLocal8Bit(own)));
}

void tst_ErrorText::streamStatusesNameTheProtocol_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString rtsp = QStringLiteral("rtsp://admin:pass@127.0.0.1:554/cam/realmonitor");
    QTest::newRow("RTSP 401") << rtsp << AVERROR_HTTP_UNAUTHORIZED
                              << "неверный логин или пароль (RTSP 401)";
    QTest::newRow("RTSP 404") << rtsp << AVERROR_HTTP_NOT_FOUND
                              << "не найдено на сервере (RTSP 404)";
    QTest::newRow("RTSP 400") << rtsp << AVERROR_HTTP_BAD_REQUEST << "неверный запрос (RTSP 400)";
    QTest::newRow("RTSP 403") << rtsp << AVERROR_HTTP_FORBIDDEN << "доступ запрещён (RTSP 403)";
    QTest::newRow("RTSP 4xx") << rtsp << AVERROR_HTTP_OTHER_4XX
                              << "запрос отклонён сервером (RTSP 4xx)";
    QTest::newRow("RTSP 5xx") << rtsp << AVERROR_HTTP_SERVER_ERROR
                              << "ошибка на сервере (RTSP 5xx)";
    QTest::newRow("RTSP over TLS") << QStringLiteral("rtsps://127.0.0.1:322/live")
                                   << AVERROR_HTTP_NOT_FOUND << "не найдено на сервере (RTSP 404)";
    QTest::newRow("scheme in capitals")
        << QStringLiteral("RTSP://127.0.0.1/live") << AVERROR_HTTP_NOT_FOUND
        << "не найдено на сервере (RTSP 404)";
    QTest::newRow("HTTP stays HTTP")
        << QStringLiteral("http://127.0.0.1:8080/video.cgi") << AVERROR_HTTP_NOT_FOUND
        << "не найдено на сервере (HTTP 404)";
    QTest::newRow("HTTPS stays HTTP")
        << QStringLiteral("https://127.0.0.1/live.flv") << AVERROR_HTTP_UNAUTHORIZED
        << "неверный логин или пароль (HTTP 401)";
    QTest::newRow("a path that names RTSP")
        << QStringLiteral("http://127.0.0.1/rtsp://x") << AVERROR_HTTP_NOT_FOUND
        << "не найдено на сервере (HTTP 404)";
    QTest::newRow("not a status") << rtsp << AVERROR(ECONNREFUSED)
                                  << "соединение отклонено (порт закрыт или служба не запущена)";
}

// A stream's error names the protocol whose server gave the status: FFmpeg
// reports an RTSP server's answers with HTTP's codes.
void tst_ErrorText::streamStatusesNameTheProtocol()
{
    QFETCH(QString, url);
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(ErrorText::stream(code, url), text);
}

void tst_ErrorText::systemNumbers_data()
{
    QTest::addColumn<int>("errnum");
    QTest::addColumn<QString>("text");
    QTest::newRow("ENOSPC") << ENOSPC << "нет места на диске";
    QTest::newRow("EFBIG") << EFBIG << "файл достиг предельного размера";
    QTest::newRow("EACCES") << EACCES << "нет доступа";
    QTest::newRow("ECONNREFUSED") << ECONNREFUSED
                                  << "соединение отклонено (порт закрыт или служба не запущена)";
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << "время ожидания истекло";
    QTest::newRow("EMFILE") << EMFILE << "открыто слишком много файлов";
}

void tst_ErrorText::systemNumbers()
{
    QFETCH(int, errnum);
    QFETCH(QString, text);
    QCOMPARE(ErrorText::system(errnum), text);
}

void tst_ErrorText::rareCodesKeepTheLibraryText_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("system EKEYREVOKED") << AVERROR(EKEYREVOKED);
    QTest::newRow("system ENOTUNIQ") << AVERROR(ENOTUNIQ);
    QTest::newRow("tag FFmpeg lacks") << int(FFERRTAG('Q', 'Q', 'Q', 'Q'));
    QTest::newRow("unknown number") << -123456;
}

// Nothing is made up for a code without a text of its own: it reads as the
// library says it, and the log does not repeat it.
void tst_ErrorText::rareCodesKeepTheLibraryText()
{
    QFETCH(int, code);
    QVERIFY(!ErrorText::original(code).isEmpty());
    QCOMPARE(ErrorText::ffmpeg(code), ErrorText::original(code));
    QCOMPARE(ErrorText::logged(code), ErrorText::original(code));
}

QTEST_APPLESS_MAIN(tst_ErrorText)
#include "tst_ErrorText.moc"
