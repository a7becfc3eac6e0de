#pragma once

#include "archive/RecordSearch.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

// What one finished search reported.
struct SearchRun {
    bool finished = false;
    QVector<RecordSegment> segments;
    QString error;
    QString warning;

    // Starts the search on device and waits (generously) for finished.
    static SearchRun of(RecordSearch &search, const DeviceInfo &device, int channel,
                        const QDate &day, int waitMs = 30000)
    {
        SearchRun run;
        QSignalSpy spy(&search, &RecordSearch::finished);
        search.start(device, channel, day, Archive::Device);
        if (spy.isEmpty() && !spy.wait(waitMs))
            return run;
        run.finished = true;
        run.segments = spy.at(0).at(0).value<QVector<RecordSegment>>();
        run.error = spy.at(0).at(1).toString();
        run.warning = search.warning;
        return run;
    }

    // "HH:mm:ss-HH:mm:ss/kind" per segment (the end "24:00:00" at midnight).
    QStringList rows() const
    {
        QStringList out;
        for (const RecordSegment &s : segments) {
            const QString end = s.end.time() == QTime(0, 0) && s.end.date() > s.start.date()
                                    ? QStringLiteral("24:00:00")
                                    : s.end.toString(QStringLiteral("HH:mm:ss"));
            out.append(s.start.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('-') + end +
                       QLatin1Char('/') + QString::number(s.kind));
        }
        return out;
    }
};

// Standard error of this process, caught in a file while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
