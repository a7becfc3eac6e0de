#include "fuzz/Fuzz.h"

#include "common/ConfigDir.h"
#include "common/PlainProtector.h"
#include "core/Crypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <memory>

// LeakSanitizer's interface when the harness runs under it (clang's
// -fsanitize=address or =leak); null in the ordinary build.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace {

QCoreApplication *g_app = nullptr;
QTemporaryDir *g_scratch = nullptr;

// One open object or array while a JSON text is scanned.
struct Level {
    bool object = false;
    bool keyNext = false; // the next string of an object is a key
    QSet<QString> keys;
};

bool repeatsKey(const QByteArray &text)
{
    QVector<Level> levels;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '"') {
            int end = i + 1;
            bool escaped = false;
            while (end < text.size() && text.at(end) != '"') {
                if (text.at(end) == '\\') {
                    escaped = true;
                    ++end;
                }
                ++end;
            }
            if (!levels.isEmpty() && levels.last().object && levels.last().keyNext) {
                const QString key = QString::fromUtf8(text.mid(i + 1, end - i - 1));
                if (escaped || levels.last().keys.contains(key))
                    return true;
                levels.last().keys.insert(key);
                levels.last().keyNext = false;
            }
            i = end;
        } else if (c == '{' || c == '[') {
            Level level;
            level.object = level.keyNext = c == '{';
            levels.append(level);
        } else if ((c == '}' || c == ']') && !levels.isEmpty()) {
            levels.removeLast();
        } else if (c == ',' && !levels.isEmpty() && levels.last().object) {
            levels.last().keyNext = true;
        }
    }
    return false;
}

} // namespace

namespace Fuzz {

void start()
{
    if (g_app)
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    qputenv("LC_ALL", "C.UTF-8");
    // The same zone the C library would take without TZ, but named: unnamed,
    // every local time conversion looks at /etc/localtime again, which costs
    // more than a whole input of the date parsers.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    g_app = new QCoreApplication(argc, argv);
    startAs(QStringLiteral("Vistora"));
    // In memory where there is a tmpfs: a registry save syncs its file, which
    // on a disk would cost more than the rest of the input.
    const QString shm = QStringLiteral("/dev/shm");
    g_scratch = QFileInfo(shm).isWritable()
                    ? new QTemporaryDir(shm + QStringLiteral("/vistora-fuzz-XXXXXX"))
                    : new QTemporaryDir();
    if (!g_scratch->isValid()) {
        std::fprintf(stderr, "fuzz: no scratch folder\n");
        std::abort();
    }
    useConfigDir(g_scratch->path());
    Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
    QDir().mkpath(scratchDir());
}

QString scratchDir()
{
    return g_scratch ? g_scratch->filePath(QStringLiteral("work")) : QString();
}

bool jsonRepeatsKey(const QByteArray &text)
{
    if (repeatsKey(text))
        return true;
    QByteArray bare = text;
    for (int open = bare.indexOf("/*"); open >= 0; open = bare.indexOf("/*", open)) {
        const int close = bare.indexOf("*/", open + 2);
        if (close < 0)
            break;
        bare.remove(open, close + 2 - open);
    }
    return bare != text && repeatsKey(bare);
}

LeakPause::LeakPause(bool pause) : m_paused(pause && __lsan_disable && __lsan_enable)
{
    if (m_paused)
        __lsan_disable();
}

LeakPause::~LeakPause()
{
    if (m_paused)
        __lsan_enable();
}

void fail(const char *file, int line, const char *condition, const QString &detail)
{
    std::fprintf(stderr, "fuzz: invariant broken at %s:%d: %s\n  %s\n", file, line, condition,
                 detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}

QString xmlEscaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        case '\n':
            out += QLatin1String("&#10;");
            break;
        case '\t':
            out += QLatin1String("&#9;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString xmlSafe(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() < 0xfffe && !c.isSurrogate())
            out += c;
    return out;
}

} // namespace Fuzz
