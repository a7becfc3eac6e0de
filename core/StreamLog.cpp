#include "core/StreamLog.h"

#include "core/ConfigDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <atomic>
#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

namespace {

const QString kFileName = QStringLiteral("streams.log");
const QString kRotatedSuffix = QStringLiteral(".1");
const QString kStartLine = QStringLiteral("===== запуск программы =====");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ");
const QString kFfmpegLine = QStringLiteral("[ffmpeg] %1%2");
const QString kRepeatsNote = QStringLiteral("  (ещё таких: %1)");
const QString kDigitsMark = QStringLiteral("#");

constexpr qint64 kMaxFileSize = 5 * 1024 * 1024;
// A repeat this soon after the last written copy is counted, not written.
constexpr qint64 kRepeatWindowMs = 9999;
// Past this many distinct messages the repeat table is emptied whole.
constexpr int kMaxRecentKeys = 2000;
constexpr int kFfmpegLineBytes = 1024;
constexpr int kFfmpegLevelMask = 0xff; // higher bits of a level carry a colour
constexpr int kDebugLevel = AV_LOG_VERBOSE;
constexpr int kNormalLevel = AV_LOG_WARNING;

// The URL user-info password, also after an empty user name ("://:pw@").
// First choice: up to the last '@' of the authority, which ends at the path,
// query or fragment (or the line end), so a password with blanks or '@' is
// covered. Fallback: a blank-free password up to the first '@', which may
// hold '/', '?' or '#'.
const QString kUserInfoPattern = QStringLiteral(R"((://[^:/@\s]*):(?:[^/?#\r\n]*|[^@\s]+)@)");
const QString kPasswordPattern = QStringLiteral(R"((password=)[^&\s]+)");
const QString kAuthPattern = QStringLiteral(R"(((?:Proxy-)?Authorization:)[^\r\n]*)");

struct Recent {
    qint64 lastWrite = 0; // ms since the epoch of the last written copy
    int repeats = 0;      // copies swallowed since then
};

qint64 systemNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Everything the log keeps, in one object so that its destructor can detach
// FFmpeg before any member goes: a late FFmpeg message at exit then goes to
// FFmpeg's own output instead of a destroyed mutex or pattern.
struct LogState {
    QMutex m; // guards file, path and recent
    QFile file;
    QString path;
    QHash<QString, Recent> recent;

    // Read-only after construction; matching needs no lock.
    const QRegularExpression userinfo{kUserInfoPattern};
    const QRegularExpression pwd{kPasswordPattern, QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression auth{kAuthPattern, QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression digits{QStringLiteral(R"(\d+)")};

    std::atomic<qint64 (*)()> clock{&systemNow};

    ~LogState() { av_log_set_callback(av_log_default_callback); }
};

LogState g_state;

bool openForAppend()
{
    return g_state.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

// Appends one line; the caller holds g_state.m.
void writeLocked(const QString &text)
{
    QFile &file = g_state.file;
    if (!file.isOpen())
        return;

    // Tested before every line, so a move that failed is retried with the next.
    if (file.size() > kMaxFileSize) {
        file.close();
        const QString rotated = g_state.path + kRotatedSuffix;
        QFile::remove(rotated);
        QFile::rename(g_state.path, rotated);
        file.setFileName(g_state.path);
        if (!openForAppend())
            return;
    }

    const QString line =
        QDateTime::currentDateTime().toString(kTimeFormat) + text + QLatin1Char('\n');
    file.write(line.toUtf8());
    file.flush();
}

void ffCallback(void *context, int level, const char *format, va_list arguments)
{
    if ((level & kFfmpegLevelMask) > av_log_get_level())
        return;

    char buffer[kFfmpegLineBytes];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, buffer, sizeof buffer, &printPrefix);

    const QString trimmed = QString::fromUtf8(buffer).trimmed();
    if (trimmed.isEmpty())
        return;
    const QString text = StreamLog::mask(trimmed);
    const QString key = QString(text).replace(g_state.digits, kDigitsMark);
    const qint64 now = g_state.clock.load()();

    QMutexLocker lock(&g_state.m);
    int suppressed = 0;
    const auto found = g_state.recent.constFind(key);
    if (found != g_state.recent.constEnd()) {
        const qint64 elapsed = now - found->lastWrite;
        // A clock set back must not silence a message until it catches up.
        if (elapsed >= 0 && elapsed <= kRepeatWindowMs) {
            ++g_state.recent[key].repeats;
            return;
        }
        suppressed = found->repeats;
    }
    g_state.recent.insert(key, Recent{now, 0});
    if (g_state.recent.size() > kMaxRecentKeys)
        g_state.recent.clear();

    const QString note = suppressed != 0 ? kRepeatsNote.arg(suppressed) : QString();
    writeLocked(kFfmpegLine.arg(text, note));
}

} // namespace

namespace StreamLog {

void init(bool debug)
{
    {
        QMutexLocker lock(&g_state.m);
        const QString dir = configDir();
        QDir().mkpath(dir);
        g_state.path = dir + QLatin1Char('/') + kFileName;
        g_state.file.setFileName(g_state.path);
        openForAppend();
        writeLocked(kStartLine);
    }
    av_log_set_level(debug ? kDebugLevel : kNormalLevel);
    av_log_set_callback(ffCallback);
}

void write(const QString &text)
{
    QMutexLocker lock(&g_state.m);
    writeLocked(mask(text));
}

QString path()
{
    QMutexLocker lock(&g_state.m);
    return g_state.path;
}

QString mask(QString text)
{
    text.replace(g_state.userinfo, QStringLiteral("\\1:***@"));
    text.replace(g_state.pwd, QStringLiteral("\\1***"));
    text.replace(g_state.auth, QStringLiteral("\\1 ***"));
    return text;
}

void setClockForTest(qint64 (*now)())
{
    g_state.clock.store(now ? now : &systemNow);
}

void resetForTest()
{
    av_log_set_callback(av_log_default_callback);
    QMutexLocker lock(&g_state.m);
    g_state.file.close();
    g_state.path.clear();
    g_state.recent.clear();
}

} // namespace StreamLog
