#include "core/StreamLog.h"

#include "core/ConfigDir.h"
#include "core/ErrorText.h"
#include "core/OpenedFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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
const QString kMask = QStringLiteral("***");
const QString kWideOpenLog =
    QStringLiteral("Журнал %1 может быть доступен не только владельцу: %2");

constexpr qint64 kMaxFileSize = 5 * 1024 * 1024;
// A repeat this soon after the last written copy is counted, not written.
constexpr qint64 kRepeatWindowMs = 9999;
// Past this many distinct messages the repeat table is emptied whole.
constexpr int kMaxRecentKeys = 2000;
constexpr int kFfmpegLineBytes = 1024;
constexpr int kFfmpegLevelMask = 0xff; // higher bits of a level carry a colour
constexpr int kDebugLevel = AV_LOG_VERBOSE;
constexpr int kNormalLevel = AV_LOG_WARNING;
constexpr int kEncodedLength = 3; // "%XX"
constexpr int kHexBase = 16;
constexpr mode_t kOwnerOnlyFile = S_IRUSR | S_IWUSR;
constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;
constexpr mode_t kModeBits = 07777;

// The URL user-info password, also after an empty user name ("://:pw@").
// First choice: up to the last '@' of the authority, which ends at the path,
// query or fragment (or the line end), so a password with blanks or '@' is
// covered. Fallback: a blank-free password up to the first '@', which may
// hold '/', '?' or '#'.
const QString kUserInfoPattern = QStringLiteral(R"((://[^:/@\s]*):(?:[^/?#\r\n]*|[^@\s]+)@)");
const QString kPasswordPattern = QStringLiteral(R"((password=)[^&\s]+)");
const QString kAuthPattern = QStringLiteral(R"(((?:Proxy-)?Authorization:)[^\r\n]*)");

// A known secret cut into characters (a surrogate pair is one), each with
// the UTF-8 bytes that its percent-encoded form spells.
struct SecretCharacter {
    QString plain;
    QByteArray bytes;
};
using Secret = QVector<SecretCharacter>;

// The known secrets, and for each code unit a copy may begin with (a
// secret's first character, '%' for any encoded one, '+' for a blank) the
// secrets to try there. Never changed once built.
struct SecretIndex {
    QVector<Secret> secrets;
    QHash<QChar, QVector<int>> byFirst;
};

struct Recent {
    qint64 lastWrite = 0; // ms since the epoch of the last written copy
    int repeats = 0;      // copies swallowed since then
};

// A line written before the log opened, masked only when it goes in: the
// secrets known by then are more.
struct KeptLine {
    QString stamp;
    QString text;
};

qint64 systemNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Everything the log keeps, in one object so that its destructor can detach
// FFmpeg before any member goes: a late FFmpeg message at exit then goes to
// FFmpeg's own output instead of a destroyed mutex or pattern.
struct LogState {
    QMutex m; // guards file, path, recent and kept
    QFile file;
    QString path;
    QHash<QString, Recent> recent;
    QVector<KeptLine> kept;

    // Read-only after construction; matching needs no lock.
    const QRegularExpression userinfo{kUserInfoPattern};
    const QRegularExpression pwd{kPasswordPattern, QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression auth{kAuthPattern, QRegularExpression::CaseInsensitiveOption};
    const QRegularExpression digits{QStringLiteral(R"(\d+)")};

    QMutex secretsMutex; // guards secrets and secretIndex
    QSet<QString> secrets;
    // Built again from secrets at the next mask after a change (null then).
    std::shared_ptr<const SecretIndex> secretIndex;

    std::atomic<qint64 (*)()> clock{&systemNow};

    ~LogState() { av_log_set_callback(av_log_default_callback); }
};

LogState g_state;

Secret cutSecret(const QString &text)
{
    Secret secret;
    for (int i = 0; i < text.size(); ++i) {
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString plain = text.mid(i, pair ? 2 : 1);
        if (pair)
            ++i;
        secret.append(SecretCharacter{plain, plain.toUtf8()});
    }
    return secret;
}

std::shared_ptr<const SecretIndex> buildSecretIndex(const QSet<QString> &secrets)
{
    auto index = std::make_shared<SecretIndex>();
    for (const QString &text : secrets) {
        const int at = index->secrets.size();
        index->secrets.append(cutSecret(text));
        index->byFirst[text.at(0)].append(at);
        index->byFirst[QLatin1Char('%')].append(at);
        if (text.at(0) == QLatin1Char(' '))
            index->byFirst[QLatin1Char('+')].append(at);
    }
    for (QVector<int> &candidates : index->byFirst)
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return index;
}

std::shared_ptr<const SecretIndex> currentSecretIndex()
{
    QMutexLocker lock(&g_state.secretsMutex);
    if (!g_state.secretIndex)
        g_state.secretIndex = buildSecretIndex(g_state.secrets);
    return g_state.secretIndex;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// "%XX" at text[at], hex digits in either case, spelling the byte.
bool encodedByteAt(const QString &text, int at, uchar byte)
{
    if (at + kEncodedLength > text.size() || text.at(at) != QLatin1Char('%'))
        return false;
    const int high = hexValue(text.at(at + 1));
    const int low = hexValue(text.at(at + 2));
    return high >= 0 && low >= 0 && high * kHexBase + low == byte;
}

// The length of the longest copy of the secret that begins at text[from], 0
// when there is none. Each character may stand as it is or percent-encoded
// (a blank also as "+"), as addresses encode some characters and leave
// others, each encoder its own set. A '%' in the secret may be "%" or "%25",
// so several ends are followed at once.
int copyLength(const QString &text, int from, const Secret &secret)
{
    QVarLengthArray<int, 4> ends{from};
    for (const SecretCharacter &character : secret) {
        QVarLengthArray<int, 4> next;
        const auto reach = [&next](int end) {
            if (std::find(next.begin(), next.end(), end) == next.end())
                next.append(end);
        };
        for (const int at : ends) {
            if (text.midRef(at, character.plain.size()) == character.plain)
                reach(at + character.plain.size());
            if (character.plain == QLatin1String(" ") && at < text.size() &&
                text.at(at) == QLatin1Char('+'))
                reach(at + 1);
            int end = at;
            for (const char byte : character.bytes) {
                if (!encodedByteAt(text, end, static_cast<uchar>(byte))) {
                    end = -1;
                    break;
                }
                end += kEncodedLength;
            }
            if (end >= 0)
                reach(end);
        }
        if (next.isEmpty())
            return 0;
        ends = next;
    }
    return *std::max_element(ends.begin(), ends.end()) - from;
}

// The end of the longest copy of any known secret that begins at text[at];
// at itself when none does.
int copyEnd(const QString &text, int at, const SecretIndex &index)
{
    int end = at;
    const auto candidates = index.byFirst.constFind(text.at(at));
    if (candidates == index.byFirst.constEnd())
        return end;
    for (const int i : *candidates)
        end = std::max(end, at + copyLength(text, at, index.secrets.at(i)));
    return end;
}

// Replaces every copy of a known secret by "***"; copies that overlap or
// touch become one "***", so no part of a secret stays beside another. A
// secret has more characters than "***", so masking shortens the text; a pass
// that masked something runs again, as "***" may have joined its neighbours
// into a new copy.
void maskSecrets(QString &text, const SecretIndex &index)
{
    if (index.secrets.isEmpty())
        return;
    bool masked = true;
    while (masked) {
        masked = false;
        QString result;
        result.reserve(text.size());
        int runEnd = -1; // end of the last masked run
        for (int at = 0; at < text.size(); ++at) {
            const int end = copyEnd(text, at, index);
            if (end > at) {
                if (at > runEnd)
                    result += kMask;
                runEnd = std::max(runEnd, end);
                masked = true;
            } else if (at >= runEnd) {
                result += text.at(at);
            }
        }
        text = result;
    }
}

QString stampNow()
{
    return QDateTime::currentDateTime().toString(kTimeFormat);
}

// QFile would create the file with the process's default mode (0666 under
// umask 000); appends go to the end whoever else writes. A link in the log's
// place is followed only in a folder of the user's alone: in another user's
// configuration folder it may point at any file.
bool openForAppend()
{
    const QFileInfo file(g_state.path);
    const OpenedFolder folder(file.path());
    const int fd = folder.open(QFile::encodeName(file.fileName()),
                               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kOwnerOnlyFile);
    if (fd < 0)
        return false;
    if (g_state.file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                          QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// A log an earlier version left readable by others loses their rights; what
// is no plain file of this user (a log sent to /dev/null) keeps its mode.
// Empty when nothing was in the way, else why for the log.
QString narrowOlderLog()
{
    struct stat info {};
    const int fd = g_state.file.handle();
    if (::fstat(fd, &info) != 0)
        return kWideOpenLog.arg(QDir::toNativeSeparators(g_state.path), ErrorText::system(errno));
    const bool othersMay = (info.st_mode & kOthersRights) != 0;
    if (!othersMay || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmod(fd, info.st_mode & kModeBits & ~kOthersRights) == 0)
        return QString();
    return kWideOpenLog.arg(QDir::toNativeSeparators(g_state.path), ErrorText::system(errno));
}

// Appends one stamped line; the caller holds g_state.m.
void appendLocked(const QString &line)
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
        if (!openForAppend())
            return;
    }

    file.write((line + QLatin1Char('\n')).toUtf8());
    file.flush();
}

// Appends one line stamped now; the caller holds g_state.m.
void writeLocked(const QString &text)
{
    appendLocked(stampNow() + text);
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
    // Outside the lock: what making the folder finds is kept for the file.
    const QString dir = configDir();
    makeOwnerOnlyFolder(dir);
    {
        QMutexLocker lock(&g_state.m);
        g_state.path = dir + QLatin1Char('/') + kFileName;
        if (openForAppend()) {
            writeLocked(kStartLine);
            const QString wideOpen = narrowOlderLog();
            if (!wideOpen.isEmpty())
                writeLocked(wideOpen);
        }
        for (const KeptLine &line : qAsConst(g_state.kept))
            appendLocked(line.stamp + mask(line.text));
        g_state.kept.clear();
    }
    av_log_set_level(debug ? kDebugLevel : kNormalLevel);
    av_log_set_callback(ffCallback);
}

void write(const QString &text)
{
    QMutexLocker lock(&g_state.m);
    writeLocked(mask(text));
}

void writeOrKeep(const QString &text)
{
    QMutexLocker lock(&g_state.m);
    if (!g_state.path.isEmpty())
        writeLocked(mask(text));
    else if (g_state.kept.size() < kMaxKeptLines)
        g_state.kept.append(KeptLine{stampNow(), text});
}

QString path()
{
    QMutexLocker lock(&g_state.m);
    return g_state.path;
}

void addSecret(const QString &secret)
{
    if (secret.size() < kMinSecretLength)
        return;
    QMutexLocker lock(&g_state.secretsMutex);
    if (g_state.secrets.contains(secret))
        return;
    g_state.secrets.insert(secret);
    g_state.secretIndex.reset();
}

QString mask(QString text)
{
    const std::shared_ptr<const SecretIndex> secrets = currentSecretIndex();
    maskSecrets(text, *secrets);
    text.replace(g_state.userinfo, QStringLiteral("\\1:***@"));
    text.replace(g_state.pwd, QStringLiteral("\\1***"));
    text.replace(g_state.auth, QStringLiteral("\\1 ***"));
    // The structural masks write "***" too, which a secret holding it may
    // now match.
    maskSecrets(text, *secrets);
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
    g_state.kept.clear();
    lock.unlock();
    QMutexLocker secretsLock(&g_state.secretsMutex);
    g_state.secrets.clear();
    g_state.secretIndex.reset();
}

} // namespace StreamLog
