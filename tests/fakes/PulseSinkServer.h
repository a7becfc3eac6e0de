#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

// A real sound server for tests: a PulseAudio daemon with one null sink,
// kSinkName, started in a runtime directory of its own; what is played to the
// sink is recorded from its monitor with parec, in real time.
//
// Usage:
//     PulseSinkServer pulse;
//     QString why;
//     if (!pulse.start(&why))
//         QSKIP(qPrintable(why));           // no pulseaudio here
//     play through AudioOutput…
//     pulse.startRecording(2, 48000, &why);
//     QTest::qWait(…);                     // the event loop must run meanwhile
//     const QByteArray pcm = pulse.stopRecording();
//     pulse.stop();
//
// start() also points this process's XDG_RUNTIME_DIR at the daemon and drops
// PULSE_SERVER, so it must come before the first use of the audio back-end,
// which connects once. The destructor stops the recording and the daemon.
// Not thread-safe: use it from the test's thread.
class PulseSinkServer {
public:
    static constexpr const char *kSinkName = "ci_sink";

    PulseSinkServer();
    ~PulseSinkServer();
    PulseSinkServer(const PulseSinkServer &) = delete;
    PulseSinkServer &operator=(const PulseSinkServer &) = delete;

    // Whether the runtime directory could be made; start() needs it.
    bool isValid() const { return runtimeDir_.isValid(); }
    QString runtimeDir() const { return runtimeDir_.path(); }

    // Starts the daemon and waits for its pid file and native socket. False
    // with a reason when pulseaudio cannot run here or did not come up.
    bool start(QString *why);
    // Stops the daemon and waits for it to be gone (bounded); idempotent.
    void stop();

    // Starts recording the sink's monitor as raw s16le PCM of the given
    // channels and rate. False with a reason when parec does not start.
    bool startRecording(int channels, int rate, QString *why);
    // What was recorded since the last call: what the event loop (e.g.
    // QTest::qWait) has read from parec so far.
    QByteArray takeRecorded();
    // Ends the recording; returns what was recorded since the last take.
    QByteArray stopRecording();

private:
    QProcessEnvironment serverEnvironment() const;

    QTemporaryDir runtimeDir_;
    qint64 serverPid_ = 0;
    std::unique_ptr<QProcess> recorder_;
};
