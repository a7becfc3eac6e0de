#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>

// How often the next modal dialog is looked for while a test waits on it.
constexpr int kModalAnswerPollMs = 20;

// Answers the next modal dialog of type T once it is up and visible: a timer
// polls the active modal widget and runs action on the first match, once.
// The timer has no parent and deletes itself after answering; a caller whose
// dialog may never come deletes the returned timer to drop the watch.
template <typename T> QTimer *answerNextDialog(std::function<void(T *)> action)
{
    auto *poll = new QTimer;
    poll->setInterval(kModalAnswerPollMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        action(dialog);
    });
    poll->start();
    return poll;
}

// Answers every message box while it lives: Yes where the box offers it,
// else OK (a question answered to go on, a warning taken note of).
class ModalBoxAnswerer {
public:
    ModalBoxAnswerer()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QAbstractButton *yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        });
        m_poll.start(kModalAnswerPollMs);
    }

private:
    QTimer m_poll;
};

// A window whose close ends the program calls QCoreApplication::quit(). Run
// outside exec(), as in a test, that leaves the quit flag set, and every
// later modal dialog of the test program returns at once, unanswered. A
// short exec() clears the flag.
inline void clearQuitRequest()
{
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}
