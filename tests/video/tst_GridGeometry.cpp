#include "core/LayoutTemplate.h"
#include "video/GridGeometry.h"

#include <QtTest>

#include <vector>

using namespace GridGeometry;

class TestGridGeometry : public QObject {
    Q_OBJECT

private slots:
    void cellRects_data();
    void cellRects();
    void presetsTileTheWidget_data();
    void presetsTileTheWidget();
    void maximizedTile();
    void hitTest_data();
    void hitTest();
};

void TestGridGeometry::cellRects_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<int>("index");
    QTest::addColumn<QRect>("rect");

    const auto corners = [](int l, int t, int r, int b) {
        return QRect(QPoint(l, t), QPoint(r, b));
    };
    QTest::newRow("1001 wide, 3 columns: first")
        << "3x1" << QSize(1001, 100) << 0 << corners(0, 0, 332, 99);
    QTest::newRow("1001 wide, 3 columns: middle")
        << "3x1" << QSize(1001, 100) << 1 << corners(333, 0, 666, 99);
    QTest::newRow("1001 wide, 3 columns: last")
        << "3x1" << QSize(1001, 100) << 2 << corners(667, 0, 1000, 99);
    QTest::newRow("2x2 bottom right")
        << "2x2" << QSize(801, 601) << 3 << corners(400, 300, 800, 600);
    QTest::newRow("1+5 large cell") << "1+5" << QSize(900, 600) << 0 << corners(0, 0, 599, 399);
    QTest::newRow("1+5 bottom right")
        << "1+5" << QSize(900, 600) << 5 << corners(600, 400, 899, 599);
    QTest::newRow("1+12 centre comes first")
        << "1+12" << QSize(800, 600) << 0 << corners(200, 150, 599, 449);
    QTest::newRow("1+12 top left is second")
        << "1+12" << QSize(800, 600) << 1 << corners(0, 0, 199, 149);
    QTest::newRow("8x4 is 8 columns")
        << "8x4" << QSize(800, 400) << 9 << corners(100, 100, 199, 199);
    QTest::newRow("custom 3x2") << "3x2" << QSize(300, 200) << 5 << corners(200, 100, 299, 199);
    QTest::newRow("index past the cells") << "2x2" << QSize(800, 600) << 4 << QRect();
    QTest::newRow("negative index") << "2x2" << QSize(800, 600) << -1 << QRect();
}

void TestGridGeometry::cellRects()
{
    QFETCH(QString, layout);
    QFETCH(QSize, widget);
    QFETCH(int, index);
    QFETCH(QRect, rect);
    const LayoutTemplate t = LayoutTemplate::byName(layout);
    QCOMPARE(tileRect(t.cells, t.cols, t.rows, -1, widget, index), rect);
}

void TestGridGeometry::presetsTileTheWidget_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QSize>("widget");
    const QVector<QSize> sizes = {QSize(1001, 607), QSize(1920, 1080), QSize(13, 7)};
    for (const LayoutTemplate &preset : LayoutTemplate::presets()) {
        for (const QSize &size : sizes) {
            QTest::addRow("%s at %dx%d", qPrintable(preset.name), size.width(), size.height())
                << preset.name << size;
        }
    }
}

// Every pixel of the widget belongs to exactly one cell: no gaps, no
// overlaps, nothing outside.
void TestGridGeometry::presetsTileTheWidget()
{
    QFETCH(QString, layout);
    QFETCH(QSize, widget);
    const LayoutTemplate t = LayoutTemplate::byName(layout);
    std::vector<int> cover(size_t(widget.width() * widget.height()), 0);
    for (int i = 0; i < t.cells.size(); ++i) {
        const QRect r = tileRect(t.cells, t.cols, t.rows, -1, widget, i);
        QVERIFY2(QRect(QPoint(0, 0), widget).contains(r, false) || r.isEmpty(),
                 qPrintable(QStringLiteral("cell %1 leaves the widget").arg(i)));
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x)
                ++cover[size_t(y * widget.width() + x)];
        }
    }
    for (size_t p = 0; p < cover.size(); ++p) {
        if (cover[p] != 1)
            QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) covered %3 times")
                                 .arg(int(p) % widget.width())
                                 .arg(int(p) / widget.width())
                                 .arg(cover[p])));
    }
}

void TestGridGeometry::maximizedTile()
{
    const LayoutTemplate t = LayoutTemplate::byName("3x3");
    const QSize widget(900, 700);
    QCOMPARE(tileRect(t.cells, t.cols, t.rows, 4, widget, 4), QRect(0, 0, 900, 700));
    QVERIFY(!tileRect(t.cells, t.cols, t.rows, 4, widget, 0).isValid());
    QVERIFY(!tileRect(t.cells, t.cols, t.rows, 4, widget, 8).isValid());
}

void TestGridGeometry::hitTest_data()
{
    QTest::addColumn<int>("maximized");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("tile");

    QTest::newRow("left edge of the middle cell") << -1 << QPoint(333, 50) << 1;
    QTest::newRow("right edge of the first cell") << -1 << QPoint(332, 50) << 0;
    QTest::newRow("bottom right pixel") << -1 << QPoint(1000, 99) << 2;
    QTest::newRow("below the widget") << -1 << QPoint(10, 100) << -1;
    QTest::newRow("left of the widget") << -1 << QPoint(-1, 10) << -1;
    QTest::newRow("maximized: a point of another cell") << 2 << QPoint(0, 0) << 2;
    QTest::newRow("maximized: the far corner") << 2 << QPoint(1000, 99) << 2;
    QTest::newRow("maximized: outside") << 2 << QPoint(1001, 0) << -1;
}

void TestGridGeometry::hitTest()
{
    QFETCH(int, maximized);
    QFETCH(QPoint, pos);
    QFETCH(int, tile);
    const LayoutTemplate t = LayoutTemplate::byName("3x1");
    QCOMPARE(tileAt(t.cells, t.cols, t.rows, maximized, QSize(1001, 100), pos), tile);
}

QTEST_APPLESS_MAIN(TestGridGeometry)
#include "tst_GridGeometry.moc"
