#include "devices/ImportProgress.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressDialog>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

} // namespace

ImportProgress::ImportProgress(QWidget *parent, const QString &label, int total, Clock clock)
    : m_parent(parent), m_label(label), m_total(total),
      m_clock(clock ? std::move(clock) : Clock(monotonicMs)), m_start(m_clock())
{
}

ImportProgress::~ImportProgress() = default;

void ImportProgress::advance(int done)
{
    const qint64 now = m_clock();
    if (!m_dialog) {
        if (now - m_start < kShowAfterMs)
            return;
        m_dialog = std::make_unique<QProgressDialog>(m_label, QString(), 0, m_total, m_parent);
        m_dialog->setWindowTitle(QCoreApplication::translate("ImportProgress", "Импорт"));
        m_dialog->setWindowModality(Qt::WindowModal);
        m_dialog->setMinimumDuration(0);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->show();
    } else if (now - m_painted < kRepaintMs && done < m_total) {
        return;
    }
    m_painted = now;
    m_dialog->setValue(done);
    // Paints the window; input is left for after the import.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
