#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The platform part of looking after the recording service: whether its
// system service is installed and running, and starting its program with
// administrator rights. Each platform supplies ServiceControl_<platform>.cpp.
//
// GUI thread only. The state query never waits: it runs the service manager
// in the background and answers through the event loop. The elevated start
// blocks its caller for as long as the rights prompt and the program take, up
// to the given wait.
namespace ServiceControl {

enum State { NotInstalled = -1, Stopped = 0, Running = 1 };

// How long an elevated program may run before it counts as failed.
inline constexpr int kElevatedWaitMs = 60000;
// The code reported for a program still running when the wait ends.
inline constexpr int kStillRunningCode = 259;

// How long the service manager may take to answer a state query.
inline constexpr int kQueryWaitMs = 5000;

using StateDone = std::function<void(State state)>;

// Asks the service manager for the unit's state and returns at once; done
// runs once on the calling thread with the answer: NotInstalled also when the
// manager cannot be asked or does not answer within kQueryWaitMs, Stopped
// also when the service exists but its state cannot be read. done is not
// called once context is destroyed (context may be null: always called).
void queryState(const QString &unit, QObject *context, StateDone done);

// Runs program with arguments as administrator and waits up to waitMs for it.
// True when it exits with 0. On failure *error (when given) receives
// "Отменено" (the user declined the prompt), "Не удалось запустить %1" (with
// program as passed) or "Служба не установлена или не запустилась (код %1)";
// on success it is left alone. A program still running after waitMs is left
// to finish on its own and counts as failed with kStillRunningCode.
bool runElevated(const QString &program, const QStringList &arguments, QString *error,
                 int waitMs = kElevatedWaitMs);

// How the state of a service that does not answer is put to the user.
QString notInstalledText();  // "служба не установлена"
QString notRespondingText(); // "не отвечает": installed and running
QString stoppedText();       // "служба остановлена"
// The error of runElevated when the user declined the rights prompt.
QString cancelledText(); // "Отменено"

} // namespace ServiceControl
