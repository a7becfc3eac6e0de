#include "archive/Timeline.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

// The day scale: its view operations, mouse scripts, the record queries and
// what it paints, read back by sampled pixels. A width of 1022 gives a track
// of 864 pixels, 100 s per pixel over the whole day.
class tst_Timeline : public QObject {
    Q_OBJECT

private slots:
    void heightFollowsRows();
    void script_data();
    void script();
    void selectionBounds();
    void rowsAndDay();
    void records_data();
    void records();
    void kindColours();
    void scaleAndCursorLabel();
    void lastHourLabelWhole();
    void clickHitsDrawnSegment_data();
    void clickHitsDrawnSegment();
};

namespace {

constexpr int kWidth = 1022;
const QDate kDay(2024, 6, 10);

QDateTime at(const QString &hms, const QDate &day = kDay)
{
    return QDateTime(day, QTime::fromString(hms, QStringLiteral("HH:mm:ss")));
}

QString hms(const QDateTime &t)
{
    return t.time().toString(QStringLiteral("HH:mm:ss"));
}

double viewStartOf(const Timeline &tl)
{
    return tl.secAt(150);
}
double viewSpanOf(const Timeline &tl)
{
    return tl.secAt(tl.width() - 8) - tl.secAt(150);
}

void sendMouse(Timeline &tl, QEvent::Type type, int x, Qt::MouseButton button,
               Qt::MouseButtons held)
{
    const QPoint pos(x, 30);
    QMouseEvent event(type, QPointF(pos), QPointF(tl.mapToGlobal(pos)), button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&tl, &event);
}

void sendWheel(Timeline &tl, int x, int delta)
{
    const QPoint pos(x, 30);
    QWheelEvent event(QPointF(pos), QPointF(tl.mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&tl, &event);
}

// Runs one step of a script: "press X", "move X" (left button held),
// "release X", "rpress X", "rrelease X", "wheel X +|-", "zoom S",
// "cursor HH:mm:ss" (a "+1d" before the time puts it on the next day),
// "select on|off".
void runStep(Timeline &tl, const QString &step)
{
    const QStringList f = step.split(QLatin1Char(' '));
    const QString op = f.at(0);
    if (op == QLatin1String("press"))
        sendMouse(tl, QEvent::MouseButtonPress, f.at(1).toInt(), Qt::LeftButton, Qt::LeftButton);
    else if (op == QLatin1String("move"))
        sendMouse(tl, QEvent::MouseMove, f.at(1).toInt(), Qt::NoButton, Qt::LeftButton);
    else if (op == QLatin1String("release"))
        sendMouse(tl, QEvent::MouseButtonRelease, f.at(1).toInt(), Qt::LeftButton, Qt::NoButton);
    else if (op == QLatin1String("rpress"))
        sendMouse(tl, QEvent::MouseButtonPress, f.at(1).toInt(), Qt::RightButton, Qt::RightButton);
    else if (op == QLatin1String("rrelease"))
        sendMouse(tl, QEvent::MouseButtonRelease, f.at(1).toInt(), Qt::RightButton, Qt::NoButton);
    else if (op == QLatin1String("wheel"))
        sendWheel(tl, f.at(1).toInt(), f.at(2) == QLatin1String("+") ? 120 : -120);
    else if (op == QLatin1String("zoom"))
        tl.zoomTo(f.at(1).toInt());
    else if (op == QLatin1String("cursor"))
        tl.setCursorTime(f.size() == 3 ? at(f.at(2), kDay.addDays(1)) : at(f.at(1)));
    else if (op == QLatin1String("select"))
        tl.setSelectMode(f.at(1) == QLatin1String("on"));
    else
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
}

} // namespace

void tst_Timeline::heightFollowsRows()
{
    Timeline tl;
    QCOMPARE(tl.sizeHint().height(), 50);
    tl.setRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QCOMPARE(tl.height(), 82);
    tl.setRows({});
    QCOMPARE(tl.height(), 50);
}

void tst_Timeline::script_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<double>("viewStart");
    QTest::addColumn<double>("viewSpan");
    QTest::addColumn<QStringList>("seeks");      // "HH:mm:ss"
    QTest::addColumn<QStringList>("selections"); // "HH:mm:ss-HH:mm:ss"
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");

    const QStringList none;
    auto row = [](const char *name, const QStringList &steps, double start, double span,
                  const QStringList &seeks, const QStringList &selections = {}, double first = -1,
                  double second = -1) {
        QTest::newRow(name) << steps << start << span << seeks << selections << first << second;
    };
    // View operations.
    row("wheel out of the whole day", {"wheel 600 -"}, 0, 86400, none);
    row("wheel in keeps the second under the mouse", {"wheel 582 +"}, 12960, 60480, none);
    row("wheel in at the track's left end", {"wheel 150 +"}, 0, 60480, none);
    row("wheel left of the track counts from its left end", {"wheel 20 +"}, 0, 60480, none);
    row("wheel in stops at five minutes",
        QString("wheel 582 +,").repeated(20).chopped(1).split(','), 43050, 300, none);
    row("wheel in and out", {"wheel 582 +", "wheel 582 -"}, 0, 86400, none);
    row("zoom without a cursor centres the view's middle", {"zoom 600"}, 42900, 600, none);
    row("zoom below five minutes", {"zoom 10"}, 43050, 300, none);
    row("zoom at the day's start", {"cursor 00:01:00", "zoom 600"}, 0, 600, none);
    row("zoom at the day's end", {"cursor 23:59:00", "zoom 600"}, 85800, 600, none);
    row("zoom to the whole day", {"cursor 10:00:00", "zoom 600", "zoom 86400"}, 0, 86400, none);
    row("zoom around a cursor on another day", {"cursor +1d 01:00:00", "zoom 600"}, 42900, 600,
        none);
    row("cursor outside the view pulls it", {"zoom 3600", "cursor 20:00:00"}, 71640, 3600, none);
    row("cursor inside the view keeps it", {"zoom 3600", "cursor 12:10:00"}, 41400, 3600, none);
    row("cursor pull clamped at the day's end", {"zoom 3600", "cursor 23:59:30"}, 82800, 3600,
        none);
    row("cursor on another day keeps the view", {"zoom 3600", "cursor +1d 01:00:00"}, 41400, 3600,
        none);
    row("drag pans", {"zoom 3600", "press 500", "move 600", "release 600"},
        41400 - 100 * 3600 / 864.0, 3600, none);
    row("drag clamped at the day's start",
        {"cursor 00:30:00", "zoom 3600", "press 200", "move 800", "release 800"}, 0, 3600, none);
    row("no cursor pull while dragging",
        {"zoom 3600", "press 500", "move 600", "cursor 20:00:00", "release 600"},
        41400 - 100 * 3600 / 864.0, 3600, none);
    // Clicks.
    row("click seeks", {"press 582", "release 582"}, 0, 86400, {"12:00:00"});
    row("click at the track's right end", {"press 1013", "release 1013"}, 0, 86400, {"23:58:20"});
    row("click on the names", {"press 100", "release 100"}, 0, 86400, none);
    row("right click", {"rpress 582", "rrelease 582"}, 0, 86400, none);
    row("a 4 px move still seeks", {"press 582", "move 586", "release 586"}, 0, 86400,
        {"12:06:40"});
    row("a 5 px drag does not seek", {"zoom 3600", "press 582", "move 587", "release 587"},
        41400 - 5 * 3600 / 864.0, 3600, none);
    row("click in a zoomed view", {"zoom 3600", "press 582", "release 582"}, 41400, 3600,
        {"12:00:00"});
    // Selection.
    row("two clicks select", {"select on", "press 582", "release 582", "press 600", "release 600"},
        0, 86400, none, {"12:00:00-12:30:00"}, 43200, 45000);
    row("two clicks in reverse",
        {"select on", "press 600", "release 600", "press 582", "release 582"}, 0, 86400, none,
        {"12:00:00-12:30:00"}, 45000, 43200);
    row("two clicks at one place give one second",
        {"select on", "press 582", "release 582", "press 582", "release 582"}, 0, 86400, none,
        {"12:00:00-12:00:01"}, 43200, 43201);
    row("a 7 px drag selects", {"select on", "press 582", "move 589", "release 589"}, 0, 86400,
        none, {"12:00:00-12:11:40"}, 43200, 43900);
    row("a 6 px drag leaves the first mark", {"select on", "press 582", "move 588", "release 588"},
        0, 86400, none, {}, 43200, -1);
    row("a drag past the track is clamped to the day",
        {"select on", "press 1000", "move 1100", "release 1100"}, 0, 86400, none,
        {"23:36:40-23:59:59"}, 85000, 86399);
    row("a press outside the track marks nothing", {"select on", "press 100", "release 100"}, 0,
        86400, none, {}, -1, -1);
    row("a third click starts a new selection",
        {"select on", "press 582", "release 582", "press 600", "release 600", "press 700",
         "release 700"},
        0, 86400, none, {"12:00:00-12:30:00"}, 55000, -1);
    row("selection mode neither pans nor seeks",
        {"zoom 3600", "select on", "press 500", "move 700", "release 700"}, 41400, 3600, none,
        {QStringLiteral("%1-%2").arg(
            hms(at("00:00:00").addSecs(qint64(41400 + 350 * 3600 / 864.0))),
            hms(at("00:00:00").addSecs(qint64(std::ceil(41400 + 550 * 3600 / 864.0)))))},
        41400 + 350 * 3600 / 864.0, 41400 + 550 * 3600 / 864.0);
    row("selection mode on clears the selection",
        {"select on", "press 582", "release 582", "press 600", "release 600", "select off",
         "select on"},
        0, 86400, none, {"12:00:00-12:30:00"}, -1, -1);
    row("selection mode off keeps it and seeks",
        {"select on", "press 582", "release 582", "press 600", "release 600", "select off",
         "press 700", "release 700"},
        0, 86400, {"15:16:40"}, {"12:00:00-12:30:00"}, 43200, 45000);
}

void tst_Timeline::script()
{
    QFETCH(QStringList, steps);
    QFETCH(double, viewStart);
    QFETCH(double, viewSpan);
    QFETCH(QStringList, seeks);
    QFETCH(QStringList, selections);
    QFETCH(double, first);
    QFETCH(double, second);

    Timeline tl;
    tl.setDay(kDay);
    tl.resize(kWidth, tl.height());
    QSignalSpy seekSpy(&tl, &Timeline::seekRequested);
    QSignalSpy selSpy(&tl, &Timeline::selectionFinished);
    for (const QString &step : steps) {
        runStep(tl, step);
        const double start = viewStartOf(tl);
        const double span = viewSpanOf(tl);
        QVERIFY2(span >= 300 - 1e-6 && span <= 86400 + 1e-6, qPrintable(step));
        QVERIFY2(start >= -1e-6 && start + span <= 86400 + 1e-6, qPrintable(step));
    }
    QVERIFY(qAbs(viewStartOf(tl) - viewStart) < 1e-3);
    QVERIFY(qAbs(viewSpanOf(tl) - viewSpan) < 1e-3);

    QStringList gotSeeks;
    for (const QList<QVariant> &args : seekSpy) {
        QCOMPARE(args.at(0).toDateTime().date(), kDay);
        gotSeeks << hms(args.at(0).toDateTime());
    }
    QCOMPARE(gotSeeks, seeks);
    QStringList gotSelections;
    for (const QList<QVariant> &args : selSpy)
        gotSelections << hms(args.at(0).toDateTime()) + QLatin1Char('-') +
                             hms(args.at(1).toDateTime());
    QCOMPARE(gotSelections, selections);
    QVERIFY(qAbs(tl.firstMark() - first) < 1e-3);
    QVERIFY(qAbs(tl.secondMark() - second) < 1e-3);
}

// Marks at 10.4 s and 70.4 s: the start drops its fraction, the end is
// rounded up. A five-minute view on a 750 px track gives 0.4 s per pixel.
void tst_Timeline::selectionBounds()
{
    Timeline tl;
    tl.setDay(kDay);
    tl.resize(158 + 750, tl.height());
    tl.setCursorTime(at("00:00:00"));
    tl.zoomTo(300);
    QVERIFY(!tl.selectionFrom().isValid());
    runStep(tl, "select on");
    for (const char *step : {"press 176", "release 176", "press 326", "release 326"})
        runStep(tl, step);
    QVERIFY(qAbs(tl.firstMark() - 10.4) < 1e-6);
    QCOMPARE(tl.selectionFrom(), at("00:00:10"));
    QCOMPARE(tl.selectionTo(), at("00:01:11"));
    tl.clearSelection();
    QVERIFY(!tl.selectionTo().isValid());
}

void tst_Timeline::rowsAndDay()
{
    Timeline tl;
    tl.setDay(kDay);
    tl.resize(kWidth, tl.height());
    tl.setRows({QStringLiteral("Вход"), QStringLiteral("Склад")});
    tl.setRowStatus(0, QStringLiteral("Поиск…"));
    tl.setRowStatus(1, QStringLiteral("Нет записей"));
    tl.setRowStatus(5, QStringLiteral("ignored"));
    tl.setSegments(0, {{at("08:00:00"), at("09:00:00"), 0}});
    tl.setSegments(-1, {{at("10:00:00"), at("11:00:00"), 0}});
    QCOMPARE(tl.rowStatus(0), QString());
    QCOMPARE(tl.rowStatus(1), QStringLiteral("Нет записей"));
    QVERIFY(tl.hasRecordAt(at("08:30:00")));
    QVERIFY(!tl.hasRecordAt(at("10:30:00")));

    runStep(tl, "select on");
    for (const char *step : {"press 582", "release 582", "press 600", "release 600"})
        runStep(tl, step);
    tl.zoomTo(3600);
    tl.setCursorTime(at("12:00:00"));
    tl.setDay(kDay.addDays(-1));
    QCOMPARE(tl.shownDay(), kDay.addDays(-1));
    QCOMPARE(tl.rowCount(), 2);
    QCOMPARE(tl.rowStatus(1), QStringLiteral("Нет записей"));
    QVERIFY(!tl.hasRecordAt(at("08:30:00")));
    QCOMPARE(tl.firstMark(), -1.0);
    QCOMPARE(tl.secondMark(), -1.0);
    QCOMPARE(tl.cursorTime(), at("12:00:00"));
    QVERIFY(qAbs(viewSpanOf(tl) - 3600) < 1e-3);
}

void tst_Timeline::records_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("next"); // empty: none
    QTest::addColumn<bool>("recorded");

    QTest::newRow("inside a segment") << "08:30:00"
                                      << "08:30:00" << true;
    QTest::newRow("at a segment's start") << "08:00:00"
                                          << "08:00:00" << true;
    QTest::newRow("at a segment's end") << "09:00:00"
                                        << "10:00:00" << false;
    QTest::newRow("before everything") << "07:00:00"
                                       << "08:00:00" << false;
    QTest::newRow("in a gap, next on the first row") << "11:30:00"
                                                     << "14:00:00" << false;
    QTest::newRow("in a gap, next on the second row") << "09:30:00"
                                                      << "10:00:00" << false;
    QTest::newRow("last second of the last segment") << "14:59:59"
                                                     << "14:59:59" << true;
    QTest::newRow("after the last segment") << "15:00:00"
                                            << "" << false;
}

void tst_Timeline::records()
{
    QFETCH(QString, time);
    QFETCH(QString, next);
    QFETCH(bool, recorded);

    Timeline tl;
    tl.setDay(kDay);
    tl.setRows({QStringLiteral("A"), QStringLiteral("B")});
    // Unsorted on purpose: the recorders do not promise an order.
    tl.setSegments(0, {{at("14:00:00"), at("15:00:00"), 1}, {at("08:00:00"), at("09:00:00"), 0}});
    tl.setSegments(1, {{at("10:00:00"), at("11:00:00"), 2}});
    const QDateTime got = tl.nextRecord(at(time));
    if (next.isEmpty())
        QVERIFY(!got.isValid());
    else
        QCOMPARE(got, at(next));
    QCOMPARE(tl.hasRecordAt(at(time)), recorded);
}

namespace {

bool near(QRgb got, const QColor &want, int tolerance = 12)
{
    return qAbs(qRed(got) - want.red()) <= tolerance &&
           qAbs(qGreen(got) - want.green()) <= tolerance &&
           qAbs(qBlue(got) - want.blue()) <= tolerance;
}

QString describe(QRgb c)
{
    return QColor(c).name();
}

// The first and last columns in [fromX, toX) where the hour labels' text
// shows on the scale band (rows 2 … 15, above the label lines); (-1, -1)
// when none does.
QPair<int, int> labelInk(const QImage &image, int fromX, int toX)
{
    constexpr int kInkGrey = 70; // the band is about 33, the text about 143
    int first = -1;
    int last = -1;
    for (int x = fromX; x < toX; ++x) {
        for (int y = 2; y <= 15; ++y) {
            if (qGray(image.pixel(x, y)) > kInkGrey) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

} // namespace

// The whole day's last label, "24:00", stands at the right edge: it is drawn
// whole, as wide as the same text drawn alone, and within the track.
void tst_Timeline::lastHourLabelWhole()
{
    Timeline tl;
    tl.setDay(kDay);
    tl.setRows({"A"});
    tl.resize(kWidth, tl.height());
    const QImage shot = tl.grab().toImage();

    QFont small = tl.font();
    small.setPointSize(8);
    QImage alone(120, 20, QImage::Format_RGB32);
    alone.fill(QColor("#1f2226"));
    {
        QPainter p(&alone);
        p.setFont(small);
        p.setPen(QColor("#8b9099"));
        p.drawText(QRect(0, 2, 120, 16), Qt::AlignCenter, QStringLiteral("24:00"));
    }
    const QPair<int, int> whole = labelInk(alone, 0, alone.width());
    QVERIFY(whole.first >= 0);

    // Right of the middle between the 22:00 and 24:00 lines.
    const QPair<int, int> drawn = labelInk(shot, kWidth - 45, kWidth);
    QVERIFY(drawn.first >= 0);
    QVERIFY2(drawn.second <= kWidth - 9, qPrintable(QString::number(drawn.second)));
    QVERIFY2(drawn.second - drawn.first >= whole.second - whole.first - 1,
             qPrintable(QStringLiteral("%1 of %2 px")
                            .arg(drawn.second - drawn.first)
                            .arg(whole.second - whole.first)));
}

// One row per kind; an unknown kind is drawn like a continuous recording.
void tst_Timeline::kindColours()
{
    Timeline tl;
    tl.setDay(kDay);
    tl.setRows({"0", "1", "2", "3", "5"});
    tl.resize(kWidth, tl.height());
    const int kinds[] = {0, 1, 2, 3, 5};
    const QColor want[] = {QColor("#27ae60"), QColor("#f1c40f"), QColor("#e74c3c"),
                           QColor("#9b59b6"), QColor("#27ae60")};
    for (int i = 0; i < 5; ++i)
        tl.setSegments(i, {{at("06:00:00"), at("18:00:00"), kinds[i]}});
    const QImage shot = tl.grab().toImage();
    for (int i = 0; i < 5; ++i) {
        const int y = 27 + 16 * i + 7;
        QVERIFY2(near(shot.pixel(582, y), want[i]),
                 qPrintable(QString("row %1: %2").arg(i).arg(describe(shot.pixel(582, y)))));
        // Before 06:00 the track's background shows.
        QVERIFY2(near(shot.pixel(300, y), QColor("#2f3338")),
                 qPrintable(describe(shot.pixel(300, y))));
    }
    // The names' column stays the panel's colour right of the names.
    QVERIFY(near(shot.pixel(146, 27 + 7), QColor("#25282d")));
}

void tst_Timeline::scaleAndCursorLabel()
{
    Timeline tl;
    tl.setDay(kDay);
    tl.setRows({"A"});
    tl.resize(kWidth, tl.height());

    // The whole day's last label line stands at the track's end (24:00).
    QImage shot = tl.grab().toImage();
    QVERIFY2(near(shot.pixel(kWidth - 8, 18), QColor("#4a4f57"), 4),
             qPrintable(describe(shot.pixel(kWidth - 8, 18))));
    QVERIFY(near(shot.pixel(500, 5), QColor("#1f2226"), 4));

    // The cursor's label stays inside the track at both ends of the day.
    tl.setCursorTime(at("00:00:00"));
    shot = tl.grab().toImage();
    QVERIFY2(near(shot.pixel(153, 10), QColor("#2196f3")),
             qPrintable(describe(shot.pixel(153, 10))));
    // Centred on its line it would start left of the track.
    QVERIFY(!near(shot.pixel(146, 10), QColor("#2196f3"), 40));
    tl.setCursorTime(at("23:59:59"));
    shot = tl.grab().toImage();
    QVERIFY2(near(shot.pixel(kWidth - 11, 10), QColor("#2196f3")),
             qPrintable(describe(shot.pixel(kWidth - 11, 10))));
    QVERIFY(near(shot.pixel(kWidth - 4, 10), QColor("#25282d"), 4));
}

void tst_Timeline::clickHitsDrawnSegment_data()
{
    QTest::addColumn<QDate>("day");
    QTest::newRow("an ordinary day") << QDate(2024, 6, 10);
    QTest::newRow("clocks go forward") << QDate(2024, 3, 31);
    QTest::newRow("clocks go back") << QDate(2024, 10, 27);
}

// In Europe/Berlin: a segment from 12:00 to 13:00 is drawn where a click
// seeks into it, whatever the day's length.
void tst_Timeline::clickHitsDrawnSegment()
{
    QFETCH(QDate, day);
    Timeline tl;
    tl.setDay(day);
    tl.setRows({"A"});
    tl.resize(kWidth, tl.height());
    const QDateTime start(day, QTime(12, 0));
    const QDateTime end(day, QTime(13, 0));
    tl.setSegments(0, {{start, end, 0}});
    const QImage shot = tl.grab().toImage();
    int first = -1;
    int last = -1;
    for (int x = 150; x < kWidth - 8; ++x) {
        if (near(shot.pixel(x, 34), QColor("#27ae60"))) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    QVERIFY(first > 0);
    QSignalSpy seekSpy(&tl, &Timeline::seekRequested);
    for (int x : {first + 1, (first + last) / 2, last - 1}) {
        runStep(tl, QStringLiteral("press %1").arg(x));
        runStep(tl, QStringLiteral("release %1").arg(x));
        QCOMPARE(seekSpy.size(), 1);
        const QDateTime t = seekSpy.takeFirst().at(0).toDateTime();
        QVERIFY2(tl.hasRecordAt(t), qPrintable(t.toString(Qt::ISODate)));
    }
}

QTEST_MAIN(tst_Timeline)
#include "tst_Timeline.moc"
