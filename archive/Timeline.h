#pragma once

#include "archive/RecordSegment.h"

#include <QDate>
#include <QDateTime>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

// The day scale of the archive page: one row per channel with its recorded
// intervals coloured by kind, an hour scale zooming from the whole day down to
// five minutes, the playback cursor, a hover line with the time under the
// mouse, and the selection of a period for export. It draws and reports; it
// never plays anything.
//
// Positions are seconds counted from the day's first moment (its start of
// day), the same way for painting, clicks and the cursor, so a click always
// lands on the segment drawn under it, on days with a clock change too.
//
// GUI thread only.
class Timeline : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QString name;
        QString status; // shown over the track; empty when none
        QVector<RecordSegment> segments;
    };

    explicit Timeline(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The day shown. Clears the selection and every row's segments (names
    // and statuses stay); the view and the cursor are kept.
    void setDay(const QDate &day);
    QDate shownDay() const { return day; }
    // One empty row per name; the widget's height follows.
    void setRows(const QStringList &names);
    int rowCount() const { return rows.size(); }
    // The row's segments; its status is cleared. Other indexes are ignored.
    void setSegments(int row, const QVector<RecordSegment> &segments);
    // Other indexes are ignored.
    void setRowStatus(int row, const QString &status);
    QString rowStatus(int row) const;

    // Moves the cursor; a cursor on the shown day outside the view pulls the
    // view along unless the user is dragging it.
    void setCursorTime(const QDateTime &t);
    QDateTime cursorTime() const { return cursor; }
    // The visible span (300 … 86400 s) around the cursor, or around the
    // middle of the view without a cursor on the shown day.
    void zoomTo(int seconds);

    // In selection mode clicks mark a period instead of seeking. Switching it
    // on clears the selection, switching it off keeps it.
    void setSelectMode(bool on);
    bool isSelectMode() const { return selectMode; }
    void clearSelection();
    // The marks in seconds of the day, −1 when unset; not ordered.
    double firstMark() const { return selFirst; }
    double secondMark() const { return selSecond; }
    // The complete selection's bounds: the earlier mark without its fraction,
    // the later one rounded up; invalid while the selection is incomplete.
    QDateTime selectionFrom() const;
    QDateTime selectionTo() const;

    // The earliest recorded moment at or after t on any row (t itself inside
    // a recording); invalid when none. Segments need not be sorted.
    QDateTime nextRecord(const QDateTime &t) const;
    bool hasRecordAt(const QDateTime &t) const;

    QRect trackRect() const;
    double xOf(double seconds) const;
    double secAt(double x) const;

signals:
    // A plain click on the track asks to play from t.
    void seekRequested(const QDateTime &t);
    // A selection was completed (from ≤ to).
    void selectionFinished(const QDateTime &from, const QDateTime &to);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Restores the view invariant: span first, then start.
    void clampView();
    int trackWidth() const;
    bool insideTrack(int x) const;
    // Seconds of t counted from the shown day's start, and back.
    qint64 secondsOf(const QDateTime &t) const;
    QDateTime timeAt(qint64 seconds) const;
    // The second of the day under x, clamped to the day.
    double markAt(int x) const;
    QString timeText(double seconds) const;
    bool selectionComplete() const { return selFirst >= 0 && selSecond >= 0; }
    void finishSelection();

    void paintScale(QPainter &p);
    void paintRows(QPainter &p);
    void paintSelection(QPainter &p);
    void paintCursor(QPainter &p);

    // A segment in seconds of the day, worked out once when it is set: local
    // time conversions are too slow to repeat for every segment on each paint.
    struct Span {
        qint64 start;
        qint64 end;
        int kind;
    };

    QDate day;
    QVector<Row> rows;
    QVector<QVector<Span>> spans; // one per row, from its segments
    QDateTime cursor;
    double viewStart = 0;
    double viewSpan = 86400;
    int pressX = 0;
    double pressViewStart = 0;
    bool dragging = false;
    int hoverX = -1;
    bool selectMode = false;
    double selFirst = -1;
    double selSecond = -1;
    bool selecting = false;
};
