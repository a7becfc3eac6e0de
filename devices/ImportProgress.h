#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

// The progress of an import that adds rows on the GUI thread: nothing for a
// short one, a progress window over the parent once the import has run for
// kShowAfterMs. While it shows, the window is repainted every kRepaintMs,
// and other windows take no input (it is window-modal). The window cannot
// cancel: the rows added so far stay either way. GUI thread only.
class ImportProgress {
public:
    // Milliseconds from any fixed point; tests put their own in.
    using Clock = std::function<qint64()>;
    static constexpr qint64 kShowAfterMs = 1000;
    static constexpr qint64 kRepaintMs = 100;

    // A null clock is the monotonic clock.
    ImportProgress(QWidget *parent, const QString &label, int total, Clock clock = Clock());
    ~ImportProgress();
    ImportProgress(const ImportProgress &) = delete;
    ImportProgress &operator=(const ImportProgress &) = delete;

    // done of the total are through.
    void advance(int done);

private:
    QPointer<QWidget> m_parent;
    QString m_label;
    int m_total;
    Clock m_clock;
    qint64 m_start;
    qint64 m_painted = 0;
    std::unique_ptr<QProgressDialog> m_dialog;
};
