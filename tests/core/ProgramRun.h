#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of the real program for the start-up tests, with its own
// configuration directory and VISTORA_TEST_DIALOGS set: every window, dialog
// and page it shows arrives as a "[vistora-test] " line on its standard error
// (kept in shown, without the prefix), and every dialog is declined.
//
// Waits are bounded by kStartTimeoutMs; a loaded machine may need most of it.
// The destructor kills a program still running.
class ProgramRun {
public:
    static constexpr int kStartTimeoutMs = 60000;

    ProgramRun(const QString &configDir, const QStringList &arguments,
               const QProcessEnvironment &extra = QProcessEnvironment());
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    // True once a shown line starts with the text.
    bool waitFor(const QString &start, int timeoutMs = kStartTimeoutMs);
    // The exit code, or -1 when the program did not end by itself in time.
    int exitCode(int timeoutMs = kStartTimeoutMs);
    // Index of the first shown line that starts with the text, or -1.
    int indexOf(const QString &start) const;
    // That line, or empty.
    QString line(const QString &start) const;
    // Everything seen so far, for a failure message.
    QString report() const;

    QProcess process;
    QStringList shown; // test lines, without the prefix
    QString other;     // everything else on standard error

private:
    void collect();

    QString buffer;
};
