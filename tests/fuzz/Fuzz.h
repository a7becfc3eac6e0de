#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Shared by every harness in this folder. A harness defines
// LLVMFuzzerTestOneInput; it is linked either with libFuzzer (the clang build
// that tools/fuzz makes) or with FuzzMain.cpp, the replay driver that ctest
// runs over the harness's corpus in the ordinary build.
namespace Fuzz {

// Once per process, before the first input: a core application, a scratch
// configuration folder of its own (VISTORA_CONFIG_DIR, the settings, the
// local key in a plain file), and no session bus, so that no input reaches
// the user's real settings or keyring. Later calls do nothing.
void start();

// A folder for the files a harness writes, apart from the configuration.
QString scratchDir();

// Reports a broken invariant with the harness's own detail and aborts, so
// that libFuzzer (or the replay driver) keeps the input that broke it.
[[noreturn]] void fail(const char *file, int line, const char *condition, const QString &detail);

// Bytes of the input as a QByteArray (a deep copy).
inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

// Whether Qt's JSON parser may leak on the text: Qt 5.15's
// QJsonDocument::fromJson leaks the first value of a key that an object
// repeats. Errs towards yes: a key written with an escape counts as a
// repeat, and the text is read both as it is and without block comments
// (the TRASSIR reader removes them).
bool jsonRepeatsKey(const QByteArray &text);

// While one lives, the leak checker (when the harness runs under
// LeakSanitizer) takes nothing allocated on this thread for a leak. For the
// inputs on which a library leaks by itself, and only for those: every
// other input is checked in full.
class LeakPause {
public:
    explicit LeakPause(bool pause);
    ~LeakPause();
    LeakPause(const LeakPause &) = delete;
    LeakPause &operator=(const LeakPause &) = delete;

private:
    bool m_paused;
};

// Text as XML writes it, in an element or an attribute: line ends and tabs
// as references, so that they read back as they were.
QString xmlEscaped(const QString &text);
// The characters of text that an XML text can hold, no more.
QString xmlSafe(const QString &text);

} // namespace Fuzz

#define FUZZ_ASSERT(condition, detail)                                                   \
    do {                                                                                 \
        if (!(condition))                                                                \
            Fuzz::fail(__FILE__, __LINE__, #condition, (detail));                        \
    } while (0)
