#include "common/FileMode.h"
#include "common/OtherUser.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"

#include <QtTest>

#include <sys/stat.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

const QString kStartLine = QStringLiteral("===== запуск программы =====");
constexpr qint64 kLimit = 5242880;
constexpr qint64 kBaseTime = 1700000000000; // any fixed moment; only differences matter

qint64 g_now = kBaseTime;
qint64 fakeNow()
{
    return g_now;
}

// Lines of the file with their time stamps checked and removed.
QStringList logTexts(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )"));
    QStringList texts;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        if (!stamp.match(line).hasMatch())
            texts << QStringLiteral("NO STAMP: ") + line;
        else
            texts << line.mid(24);
    }
    return texts;
}

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The password percent-encoded whole, hex digits in upper or lower case.
QString encoded(const QString &secret, bool lowerHex)
{
    QString text = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (lowerHex) {
        static const QRegularExpression escape(QStringLiteral("%[0-9A-F]{2}"));
        QRegularExpressionMatchIterator it = escape.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            text.replace(match.capturedStart(), match.capturedLength(), match.captured().toLower());
        }
    }
    return text;
}

void writeFileOfSize(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

// A minimal FFmpeg logging context, so that messages carry FFmpeg's own prefix.
struct FakeContext {
    const AVClass *avClass;
};
AVClass fakeClass()
{
    AVClass avClass{};
    avClass.class_name = "tstctx";
    avClass.item_name = av_default_item_name;
    avClass.version = LIBAVUTIL_VERSION_INT;
    return avClass;
}
const AVClass kFakeClass = fakeClass();

} // namespace

class TestStreamLog : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void writeBeforeInitDoesNothing();
    void keptLinesFollowTheStartLine();
    void writtenForTheOwnerAlone_data();
    void writtenForTheOwnerAlone();
    void earlierRunsAreKept();
    void linkFollowedOnlyInTheOwnersFolder_data();
    void linkFollowedOnlyInTheOwnersFolder();
    void linesAreMaskedAndStamped();
    void unwritableDirectoryDropsLines();
    void mask_data();
    void mask();
    void maskSecrets_data();
    void maskSecrets();
    void veryLongSecret();
    void manySecrets();
    void secretsNeverReachTheFile_data();
    void secretsNeverReachTheFile();
    void secretsAddedWhileWriting();
    void rotation_data();
    void rotation();
    void ffmpegLevels_data();
    void ffmpegLevels();
    void ffmpegPrefixAndMasking();
    void ffmpegLongMessageIsCut();
    void repeatsAreCounted();
    void repeatWindowBoundary_data();
    void repeatWindowBoundary();
    void clockSetBackWritesAgain();
    void repeatTableLimit_data();
    void repeatTableLimit();
    void linesStayWholeAcrossThreads();

private:
    QString startLog(bool debug = false);
    QScopedPointer<QTemporaryDir> m_dir;
};

void TestStreamLog::init()
{
    StreamLog::resetForTest();
    StreamLog::setClockForTest(&fakeNow);
    g_now = kBaseTime;
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    qputenv("VISTORA_CONFIG_DIR", m_dir->path().toUtf8());
}

void TestStreamLog::cleanup()
{
    StreamLog::resetForTest();
    StreamLog::setClockForTest(nullptr);
}

QString TestStreamLog::startLog(bool debug)
{
    StreamLog::init(debug);
    return m_dir->path() + QStringLiteral("/streams.log");
}

void TestStreamLog::writeBeforeInitDoesNothing()
{
    const QString dir = m_dir->path() + QStringLiteral("/a/b");
    qputenv("VISTORA_CONFIG_DIR", dir.toUtf8());
    const QString file = dir + QStringLiteral("/streams.log");

    StreamLog::write(QStringLiteral("до запуска"));
    QVERIFY(StreamLog::path().isEmpty());
    QVERIFY(!QFileInfo::exists(file));

    StreamLog::init(false); // creates the missing parents
    QCOMPARE(StreamLog::path(), file);
    QCOMPARE(logTexts(file), QStringList{kStartLine});
}

// What is learnt before the log opens (the configuration folder it opens in
// is made first) follows the start line, masked with the secrets known by
// then; past the limit early lines are dropped.
void TestStreamLog::keptLinesFollowTheStartLine()
{
    StreamLog::writeOrKeep(QStringLiteral("рано: ключ-секрет"));
    StreamLog::write(QStringLiteral("не сохраняется"));
    for (int i = 1; i < StreamLog::kMaxKeptLines + 3; ++i)
        StreamLog::writeOrKeep(QStringLiteral("рано %1").arg(i));
    StreamLog::addSecret(QStringLiteral("ключ-секрет"));

    const QString path = startLog();
    StreamLog::writeOrKeep(QStringLiteral("сразу"));
    QStringList expected{kStartLine, QStringLiteral("рано: ***")};
    for (int i = 1; i < StreamLog::kMaxKeptLines; ++i)
        expected << QStringLiteral("рано %1").arg(i);
    expected << QStringLiteral("сразу");
    QCOMPARE(logTexts(path), expected);
}

// The log names cameras, their addresses and users: only its owner reads it,
// whatever the umask, also when an earlier version left it open, and also
// the file that takes a full log's place.
void TestStreamLog::writtenForTheOwnerAlone_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("modeBefore"); // -1: no log yet
    QTest::addColumn<bool>("full");
    QTest::newRow("new log, umask 000") << 0 << -1 << false;
    QTest::newRow("new log, usual umask") << 022 << -1 << false;
    QTest::newRow("older log readable by all") << 022 << 0644 << false;
    QTest::newRow("older log writable by all") << 0 << 0666 << false;
    QTest::newRow("full log moved aside, umask 000") << 0 << 0600 << true;
}

void TestStreamLog::writtenForTheOwnerAlone()
{
    QFETCH(int, umask);
    QFETCH(int, modeBefore);
    QFETCH(bool, full);
    const QString path = m_dir->path() + QStringLiteral("/streams.log");
    if (modeBefore >= 0) {
        writeFileOfSize(path, full ? kLimit + 1 : 1);
        QVERIFY(setModeBits(path, modeBefore));
    }

    const mode_t before = ::umask(mode_t(umask));
    startLog();
    ::umask(before);
    QCOMPARE(modeBits(path), 0600);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith(kStartLine.toUtf8() + '\n'));
}

void TestStreamLog::earlierRunsAreKept()
{
    const QString path = m_dir->path() + QStringLiteral("/streams.log");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("2024-01-01 00:00:00.000 прошлый запуск\n");
    }
    startLog();
    QCOMPARE(logTexts(path), (QStringList{QStringLiteral("прошлый запуск"), kStartLine}));
}

// A log the user sent elsewhere with a link (another disk, /dev/null) goes
// there. In a configuration folder of another user, their link in the log's
// place may point at any file: it is not written through.
void TestStreamLog::linkFollowedOnlyInTheOwnersFolder_data()
{
    QTest::addColumn<bool>("othersFolder");
    QTest::newRow("the owner's folder") << false;
    QTest::newRow("a folder of another user") << true;
}

void TestStreamLog::linkFollowedOnlyInTheOwnersFolder()
{
    QFETCH(bool, othersFolder);
    if (othersFolder && !canGiveToOtherUser())
        QSKIP("only root can give a folder to another user");
    const QString config = m_dir->path() + QStringLiteral("/config");
    const QString link = config + QStringLiteral("/streams.log");
    const QString target = m_dir->path() + QStringLiteral("/theirs.txt");
    QVERIFY(QDir().mkdir(config));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("theirs\n"), qint64(7));
    }
    QVERIFY(QFile::link(target, link));
    if (othersFolder) {
        QVERIFY(giveToOtherUser(link));
        QVERIFY(giveToOtherUser(config));
    }
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(config));

    StreamLog::init(false);
    StreamLog::write(QStringLiteral("строка"));
    const QString text = fileText(target);
    if (othersFolder) {
        QCOMPARE(text, QStringLiteral("theirs\n"));
    } else {
        QVERIFY(text.startsWith(QStringLiteral("theirs\n")));
        QVERIFY(text.contains(kStartLine));
    }
    QVERIFY(QFileInfo(link).isSymLink());
}

void TestStreamLog::linesAreMaskedAndStamped()
{
    const QString path = startLog();
    StreamLog::write(QStringLiteral("камера 1: rtsp://admin:secret@127.0.0.1:554/live, 100% %1"));
    StreamLog::write(QStringLiteral("Authorization: Basic YWRtaW46c2VjcmV0"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.contains("secret"));
    QVERIFY(!bytes.contains("YWRtaW46c2VjcmV0"));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF")); // no byte-order mark
    QVERIFY(!bytes.contains('\r'));
    QCOMPARE(logTexts(path),
             (QStringList{kStartLine,
                          QStringLiteral("камера 1: rtsp://admin:***@127.0.0.1:554/live, 100% %1"),
                          QStringLiteral("Authorization: ***")}));
}

void TestStreamLog::unwritableDirectoryDropsLines()
{
    const QString blocker = m_dir->path() + QStringLiteral("/file");
    writeFileOfSize(blocker, 1);
    const QString dir = blocker + QStringLiteral("/config");
    qputenv("VISTORA_CONFIG_DIR", dir.toUtf8());

    StreamLog::init(false);
    StreamLog::write(QStringLiteral("никуда"));
    av_log(nullptr, AV_LOG_ERROR, "nowhere either\n");
    QCOMPARE(StreamLog::path(), dir + QStringLiteral("/streams.log"));
    QVERIFY(!QFileInfo::exists(dir));
}

void TestStreamLog::mask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("user-info password") << "rtsp://admin:secret@127.0.0.1:554/cam"
                                        << "rtsp://admin:***@127.0.0.1:554/cam";
    QTest::newRow("user without password") << "rtsp://admin@127.0.0.1/cam"
                                           << "rtsp://admin@127.0.0.1/cam";
    QTest::newRow("empty user name") << "echd://:Secret42x@127.0.0.1:80/live/1"
                                     << "echd://:***@127.0.0.1:80/live/1";
    QTest::newRow("empty user name, password with a blank")
        << "open http://:my secret@127.0.0.1/x failed"
        << "open http://:***@127.0.0.1/x failed";
    QTest::newRow("port without user-info stays") << "rtsp://127.0.0.1:554/cam"
                                                  << "rtsp://127.0.0.1:554/cam";
    QTest::newRow("password with a blank") << "open rtsp://admin:my secret@127.0.0.1/cam failed"
                                           << "open rtsp://admin:***@127.0.0.1/cam failed";
    QTest::newRow("password with blank and @") << "rtsp://admin:a b@c@127.0.0.1/x"
                                               << "rtsp://admin:***@127.0.0.1/x";
    QTest::newRow("password with slash") << "rtsp://admin:pa/ss@127.0.0.1/x"
                                         << "rtsp://admin:***@127.0.0.1/x";
    QTest::newRow("later @ after the path stays")
        << "rtsp://admin:pw@127.0.0.1/x, см. admin@127.0.0.2"
        << "rtsp://admin:***@127.0.0.1/x, см. admin@127.0.0.2";
    QTest::newRow("two URLs on a line") << "http://a:p1@127.0.0.1/ -> http://b:p 2@127.0.0.2/"
                                        << "http://a:***@127.0.0.1/ -> http://b:***@127.0.0.2/";
    QTest::newRow("user-info ends at the line end") << "ftp://user:p w\nmail@127.0.0.1"
                                                    << "ftp://user:p w\nmail@127.0.0.1";
    QTest::newRow("user-info and password= query")
        << "http://admin:secret@127.0.0.1/cgi-bin/snap?user=admin&password=secret&channel=1"
        << "http://admin:***@127.0.0.1/cgi-bin/snap?user=admin&password=***&channel=1";
    QTest::newRow("password= in any case, up to a blank") << "PassWord=abc def"
                                                          << "PassWord=*** def";
    QTest::newRow("empty password= left alone") << "a?password=&b=1"
                                                << "a?password=&b=1";
    QTest::newRow("Authorization") << "Authorization: Basic YWRtaW46c2VjcmV0"
                                   << "Authorization: ***";
    QTest::newRow("Proxy-Authorization in capitals")
        << "PROXY-AUTHORIZATION: Digest username=\"a\", response=\"b\""
        << "PROXY-AUTHORIZATION: ***";
    QTest::newRow("Authorization without value") << "authorization:"
                                                 << "authorization: ***";
    QTest::newRow("header masked up to its line end")
        << "GET / HTTP/1.1\r\nAuthorization: Basic xyz\r\nHost: 127.0.0.1"
        << "GET / HTTP/1.1\r\nAuthorization: ***\r\nHost: 127.0.0.1";
    QTest::newRow("plain text unchanged") << "соединение установлено, 25 к/с"
                                          << "соединение установлено, 25 к/с";
}

void TestStreamLog::mask()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(StreamLog::mask(text), expected);
}

void TestStreamLog::maskSecrets_data()
{
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("as it is, every copy") << QStringList{"S3cret!"} << "ответ S3cret! и S3cret!"
                                          << "ответ *** и ***";
    QTest::newRow("case counts") << QStringList{"Secret1"} << "secret1 Secret1"
                                 << "secret1 ***";
    QTest::newRow("percent-encoded, upper-case hex") << QStringList{"a b/c&d"} << "x=a%20b%2Fc%26d;"
                                                     << "x=***;";
    QTest::newRow("percent-encoded, lower-case hex") << QStringList{"a b/c&d"} << "x=a%20b%2fc%26d;"
                                                     << "x=***;";
    QTest::newRow("partly encoded, blank as plus")
        << QStringList{"a b/c&d"} << "x=a+b/c%26d a b%2Fc&d"
        << "x=*** ***";
    QTest::newRow("UTF-8 bytes encoded")
        << QStringList{"пароль12"}
        << "p=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C12 и %d0%bf%d0%b0%d1%80%d0%be%d0%bb%d1%8c12"
        << "p=*** и ***";
    QTest::newRow("a secret inside another") << QStringList{"abcd", "abcdefgh"} << "abcdefgh abcd"
                                             << "*** ***";
    QTest::newRow("overlapping copies as one") << QStringList{"xabc", "abcdefgh"} << "xabcdefgh!"
                                               << "***!";
    QTest::newRow("touching copies as one") << QStringList{"abcd", "efgh"} << "abcdefgh abcd"
                                            << "*** ***";
    QTest::newRow("percent sign plain or encoded")
        << QStringList{"50%off"} << "a=50%off b=50%25off c=50%2off"
        << "a=*** b=*** c=50%2off";
    QTest::newRow("below the minimum: structure only")
        << QStringList{"ab1"} << "rtsp://admin:ab1@127.0.0.1/x ab1 cab1"
        << "rtsp://admin:***@127.0.0.1/x ab1 cab1";
    QTest::newRow("at the minimum") << QStringList{"ab12"} << "x ab12 y"
                                    << "x *** y";
    QTest::newRow("pattern characters are plain")
        << QStringList{"(.*)+$", "a.cd"} << "x (.*)+$ y abcd a.cd"
        << "x *** y abcd ***";
    QTest::newRow("a copy made by masking") << QStringList{"a***b"} << "aa***bb"
                                            << "***";
    QTest::newRow("value before structure")
        << QStringList{"my pass&x"} << "password=my pass&x&channel=1"
        << "password=***&channel=1";
    QTest::newRow("user-info masked either way")
        << QStringList{"p@ss w/rd"} << "rtsp://admin:p%40ss%20w%2Frd@127.0.0.1/x"
        << "rtsp://admin:***@127.0.0.1/x";
}

void TestStreamLog::maskSecrets()
{
    QFETCH(QStringList, secrets);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    for (const QString &secret : secrets)
        StreamLog::addSecret(secret);
    QCOMPARE(StreamLog::mask(text), expected);
}

// A secret of some thousand characters is found in each form.
void TestStreamLog::veryLongSecret()
{
    QString secret;
    for (int i = 0; i < 300; ++i)
        secret += QStringLiteral("%1/Б ").arg(i);
    StreamLog::addSecret(secret);
    const QString partly =
        QString::fromLatin1(QUrl::toPercentEncoding(secret, QByteArrayLiteral("!$&'()*+,;=:@/")));
    const QString text = QStringLiteral("[%1] [%2] [%3] [%4]")
                             .arg(secret, encoded(secret, false), encoded(secret, true), partly);
    QCOMPARE(StreamLog::mask(text), QStringLiteral("[***] [***] [***] [***]"));
}

// A large registry's thousands of passwords.
void TestStreamLog::manySecrets()
{
    for (int i = 0; i < 3000; ++i)
        StreamLog::addSecret(QStringLiteral("секрет-%1/x").arg(i));
    QCOMPARE(StreamLog::mask(QStringLiteral("секрет-0/x, секрет-1500%2Fx, секрет-2999/x; секрет-")),
             QStringLiteral("***, ***, ***; секрет-"));
}

void TestStreamLog::secretsNeverReachTheFile_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("customMain");

    QTest::newRow("& in an XMeye password") << "xiongmai"
                                            << "127.0.0.1"
                                            << "admin"
                                            << "ab&cd12"
                                            << "";
    QTest::newRow("blank in an XMeye password") << "xiongmai"
                                                << "127.0.0.1"
                                                << "admin"
                                                << "my pass 1"
                                                << "";
    QTest::newRow("unparsable host") << "xiongmai"
                                     << "cam\x01 host"
                                     << "admin"
                                     << "pa ss&wd"
                                     << "";
    QTest::newRow("user name with password=") << "xiongmai"
                                              << "127.0.0.1"
                                              << "password=x y"
                                              << "Secr3t &1"
                                              << "";
    QTest::newRow("custom template without a scheme") << "custom"
                                                      << "127.0.0.1"
                                                      << "admin"
                                                      << "Secret99"
                                                      << "127.0.0.1:554/live?u={user}&p={pass}";
    QTest::newRow("percent-encoded password") << "dahua"
                                              << "127.0.0.1"
                                              << "admin"
                                              << "пароль/1 2@"
                                              << "";
}

// Through the real write path: the lines a failing stream leaves (the raw
// address as FFmpeg reports it, the dialog-masked one as the decoder writes
// it, the encoded password as an HTTP message might carry it) hold no form of
// the password.
void TestStreamLog::secretsNeverReachTheFile()
{
    QFETCH(QString, vendor);
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, customMain);
    DeviceInfo device;
    device.vendor = vendor;
    device.host = host;
    device.user = user;
    device.password = password;
    device.customMain = customMain;
    const QString url = buildStreamUrl(device, 1, true);
    DeviceInfo other = device;
    other.password = QStringLiteral("q");
    QVERIFY2(buildStreamUrl(other, 1, true) != url, qPrintable(url)); // the password is in it
    const QString upper = encoded(password, false);
    const QString lower = encoded(password, true);
    // As an address encodes it: delimiters left as they are.
    const QString partly =
        QString::fromLatin1(QUrl::toPercentEncoding(password, QByteArrayLiteral("!$&'()*+,;=:@/")));

    const QString path = startLog();
    StreamLog::addSecret(password);
    StreamLog::write(QStringLiteral("[ffmpeg] %1: Connection refused").arg(url));
    StreamLog::write(QStringLiteral("поток %1: нет кадров").arg(maskedUrl(url)));
    StreamLog::write(QStringLiteral("ответ: %1 %2").arg(upper, lower));
    av_log(nullptr, AV_LOG_ERROR, "%s: 401\n", url.toUtf8().constData());

    const QString text = fileText(path);
    QCOMPARE(logTexts(path).size(), 5);
    for (const QString &form : {password, upper, lower, partly})
        QVERIFY2(!text.contains(form), qPrintable(text));
}

void TestStreamLog::secretsAddedWhileWriting()
{
    constexpr int kThreads = 4;
    constexpr int kSecretsEach = 50;
    const QString path = startLog();
    QVector<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([t] {
            for (int i = 0; i < kSecretsEach; ++i) {
                const QString secret = QStringLiteral("тайна-%1-%2").arg(t).arg(i);
                StreamLog::addSecret(secret);
                StreamLog::write(QStringLiteral("строка %1").arg(secret));
            }
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    const QStringList texts = logTexts(path);
    QCOMPARE(texts.size(), 1 + kThreads * kSecretsEach);
    QCOMPARE(texts.count(QStringLiteral("строка ***")), kThreads * kSecretsEach);
}

void TestStreamLog::rotation_data()
{
    QTest::addColumn<qint64>("initialSize");
    QTest::addColumn<bool>("rotatesAtStart");
    QTest::newRow("exactly the limit: appended") << kLimit << false;
    QTest::newRow("one byte over: moved aside") << kLimit + 1 << true;
}

void TestStreamLog::rotation()
{
    QFETCH(qint64, initialSize);
    QFETCH(bool, rotatesAtStart);
    const QString path = m_dir->path() + QStringLiteral("/streams.log");
    const QString rotated = path + QStringLiteral(".1");
    writeFileOfSize(path, initialSize);
    writeFileOfSize(rotated, 3); // an older copy, to be replaced

    startLog(); // the start line is the first line to test the size
    const qint64 startLineSize = kStartLine.toUtf8().size() + 25; // stamp and line end
    if (rotatesAtStart) {
        QCOMPARE(QFileInfo(rotated).size(), initialSize);
        QCOMPARE(logTexts(path), QStringList{kStartLine});
    } else {
        QCOMPARE(QFileInfo(rotated).size(), qint64(3));
        QCOMPARE(QFileInfo(path).size(), initialSize + startLineSize);
    }

    // Without rotation the file is now over the limit, so the next line moves it.
    StreamLog::write(QStringLiteral("следующая"));
    if (rotatesAtStart) {
        QCOMPARE(QFileInfo(rotated).size(), initialSize);
        QCOMPARE(logTexts(path), (QStringList{kStartLine, QStringLiteral("следующая")}));
    } else {
        QCOMPARE(QFileInfo(rotated).size(), initialSize + startLineSize);
        QCOMPARE(logTexts(path), QStringList{QStringLiteral("следующая")});
    }
}

void TestStreamLog::ffmpegLevels_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("normal: warnings and worse")
        << false
        << QStringList{QStringLiteral("[ffmpeg] error"), QStringLiteral("[ffmpeg] warning")};
    QTest::newRow("debug: down to verbose")
        << true
        << QStringList{QStringLiteral("[ffmpeg] error"), QStringLiteral("[ffmpeg] warning"),
                       QStringLiteral("[ffmpeg] info"), QStringLiteral("[ffmpeg] verbose")};
}

void TestStreamLog::ffmpegLevels()
{
    QFETCH(bool, debug);
    QFETCH(QStringList, expected);
    const QString path = startLog(debug);
    av_log(nullptr, AV_LOG_ERROR, "error\n");
    av_log(nullptr, AV_LOG_WARNING, "warning\n");
    av_log(nullptr, AV_LOG_INFO, "info\n");
    av_log(nullptr, AV_LOG_VERBOSE, "verbose\n");
    av_log(nullptr, AV_LOG_DEBUG, "debug\n");
    av_log(nullptr, AV_LOG_WARNING, " \n"); // nothing left after trimming
    QCOMPARE(logTexts(path).mid(1), expected);
}

void TestStreamLog::ffmpegPrefixAndMasking()
{
    const QString path = startLog();
    FakeContext context{&kFakeClass};
    av_log(&context, AV_LOG_ERROR, "%s: 100%% odd %%1\n", "rtsp://u:p w@127.0.0.1/x");
    const QStringList texts = logTexts(path);
    QCOMPARE(texts.size(), 2);
    const QRegularExpression expected(QStringLiteral(
        R"(^\[ffmpeg\] \[tstctx @ 0x[0-9a-f]+\] rtsp://u:\*\*\*@127\.0\.0\.1/x: 100% odd %1$)"));
    QVERIFY2(expected.match(texts.at(1)).hasMatch(), qPrintable(texts.at(1)));
}

void TestStreamLog::ffmpegLongMessageIsCut()
{
    const QString path = startLog();
    const QByteArray longText(2000, 'x');
    av_log(nullptr, AV_LOG_ERROR, "%s\n", longText.constData());
    const QStringList texts = logTexts(path);
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts.at(1), QStringLiteral("[ffmpeg] ") + QString(1023, QLatin1Char('x')));
}

void TestStreamLog::repeatsAreCounted()
{
    const QString path = startLog();
    av_log(nullptr, AV_LOG_WARNING, "packet %d lost\n", 17);
    g_now = kBaseTime + 1000;
    av_log(nullptr, AV_LOG_WARNING, "other %s\n", "message"); // its own key
    g_now = kBaseTime + 5000;
    av_log(nullptr, AV_LOG_WARNING, "packet %d lost\n", 4242); // counted
    av_log(nullptr, AV_LOG_WARNING, "packet lost\n");          // no digits: another key
    g_now = kBaseTime + 9000;
    av_log(nullptr, AV_LOG_WARNING, "packet %d lost\n", 3); // counted; the window does not move
    g_now = kBaseTime + 10000;
    av_log(nullptr, AV_LOG_WARNING, "packet %d lost\n", 99); // written with the count
    g_now = kBaseTime + 20000;
    av_log(nullptr, AV_LOG_WARNING, "packet %d lost\n", 5); // nothing swallowed since
    av_log(nullptr, AV_LOG_WARNING, "other %s\n", "message");

    QCOMPARE(logTexts(path), (QStringList{kStartLine, QStringLiteral("[ffmpeg] packet 17 lost"),
                                          QStringLiteral("[ffmpeg] other message"),
                                          QStringLiteral("[ffmpeg] packet lost"),
                                          QStringLiteral("[ffmpeg] packet 99 lost  (ещё таких: 2)"),
                                          QStringLiteral("[ffmpeg] packet 5 lost"),
                                          QStringLiteral("[ffmpeg] other message")}));
}

void TestStreamLog::repeatWindowBoundary_data()
{
    QTest::addColumn<qint64>("after");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("9999 ms: counted")
        << qint64(9999) << QStringList{QStringLiteral("[ffmpeg] odd %1 a1")};
    QTest::newRow("10000 ms: written")
        << qint64(10000)
        << QStringList{QStringLiteral("[ffmpeg] odd %1 a1"),
                       QStringLiteral("[ffmpeg] odd %1 a2  (ещё таких: 1)")};
}

void TestStreamLog::repeatWindowBoundary()
{
    QFETCH(qint64, after);
    QFETCH(QStringList, expected);
    const QString path = startLog();
    // "%1" in FFmpeg's text must survive the composition of the line.
    av_log(nullptr, AV_LOG_WARNING, "odd %%1 a%d\n", 1);
    g_now = kBaseTime + 1;
    av_log(nullptr, AV_LOG_WARNING, "odd %%1 a%d\n", 1);
    g_now = kBaseTime + after;
    av_log(nullptr, AV_LOG_WARNING, "odd %%1 a%d\n", 2);
    QCOMPARE(logTexts(path).mid(1), expected);
}

void TestStreamLog::clockSetBackWritesAgain()
{
    const QString path = startLog();
    av_log(nullptr, AV_LOG_WARNING, "stalled\n");
    g_now = kBaseTime - 3600 * 1000;
    av_log(nullptr, AV_LOG_WARNING, "stalled\n");
    QCOMPARE(logTexts(path).mid(1),
             (QStringList{QStringLiteral("[ffmpeg] stalled"), QStringLiteral("[ffmpeg] stalled")}));
}

void TestStreamLog::repeatTableLimit_data()
{
    QTest::addColumn<int>("others");
    QTest::addColumn<bool>("writtenAgain");
    QTest::newRow("2000 keys kept") << 1999 << false;
    QTest::newRow("2001st key empties the table") << 2000 << true;
}

void TestStreamLog::repeatTableLimit()
{
    QFETCH(int, others);
    QFETCH(bool, writtenAgain);
    const QString path = startLog();
    av_log(nullptr, AV_LOG_WARNING, "first\n");
    for (int i = 0; i < others; ++i) {
        // Distinct keys need distinct non-digits.
        const char name[] = {char('a' + i % 26), char('a' + i / 26 % 26), char('a' + i / 676), 0};
        av_log(nullptr, AV_LOG_WARNING, "key %s\n", name);
    }
    g_now = kBaseTime + 1;
    av_log(nullptr, AV_LOG_WARNING, "first\n");

    const QStringList texts = logTexts(path);
    QCOMPARE(texts.size(), 1 + 1 + others + (writtenAgain ? 1 : 0));
    QCOMPARE(texts.count(QStringLiteral("[ffmpeg] first")), writtenAgain ? 2 : 1);
    QCOMPARE(texts.last().endsWith(QStringLiteral("first")), writtenAgain);
}

void TestStreamLog::linesStayWholeAcrossThreads()
{
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    const QString path = startLog();
    QVector<QThread *> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads << QThread::create([t] {
            // Letters, not digits, keep every FFmpeg line a key of its own.
            const char thread[] = {char('a' + t), 0};
            for (int i = 0; i < kLinesEach; ++i) {
                const char line[] = {char('a' + i % 26), char('a' + i / 26), 0};
                StreamLog::write(QStringLiteral("поток %1 строка %2").arg(t).arg(i));
                av_log(nullptr, AV_LOG_WARNING, "thread %s line %s\n", thread, line);
            }
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }

    const QStringList texts = logTexts(path);
    QCOMPARE(texts.size(), 1 + kThreads * kLinesEach * 2);
    const QRegularExpression whole(QStringLiteral(
        R"(^(поток \d \S+ \d+|\[ffmpeg\] thread [a-d] line [a-z]{2}|===== запуск программы =====)$)"));
    for (const QString &text : texts)
        QVERIFY2(whole.match(text).hasMatch(), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestStreamLog)
#include "tst_StreamLog.moc"
