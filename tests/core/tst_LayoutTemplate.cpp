#include "core/LayoutTemplate.h"

#include <QtTest>

namespace {

QVector<QRect> plainCells(int cols, int rows)
{
    QVector<QRect> cells;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col)
            cells.append(QRect(col, row, 1, 1));
    }
    return cells;
}

// Every grid position covered exactly once.
bool coversGrid(const LayoutTemplate &layout)
{
    QVector<int> hits(layout.cols * layout.rows, 0);
    for (const QRect &cell : layout.cells) {
        for (int row = cell.top(); row <= cell.bottom(); ++row) {
            for (int col = cell.left(); col <= cell.right(); ++col) {
                if (col < 0 || row < 0 || col >= layout.cols || row >= layout.rows)
                    return false;
                ++hits[row * layout.cols + col];
            }
        }
    }
    return std::all_of(hits.begin(), hits.end(), [](int n) { return n == 1; });
}

} // namespace

Q_DECLARE_METATYPE(QVector<QRect>)

class TestLayoutTemplate : public QObject {
    Q_OBJECT
private slots:
    void presets_data();
    void presets();
    void presetOrder();
    void byName_data();
    void byName();
    void gridWithoutCells();
};

void TestLayoutTemplate::presets_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QVector<QRect>>("cells");
    QTest::newRow("1x1") << 0 << "1x1" << 1 << 1 << plainCells(1, 1);
    QTest::newRow("2x2") << 1 << "2x2" << 2 << 2 << plainCells(2, 2);
    QTest::newRow("1+5") << 2 << "1+5" << 3 << 3
                         << QVector<QRect>{{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1},
                                           {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1}};
    QTest::newRow("1+7") << 3 << "1+7" << 4 << 4
                         << QVector<QRect>{{0, 0, 3, 3}, {3, 0, 1, 1}, {3, 1, 1, 1},
                                           {3, 2, 1, 1}, {0, 3, 1, 1}, {1, 3, 1, 1},
                                           {2, 3, 1, 1}, {3, 3, 1, 1}};
    QTest::newRow("3x3") << 4 << "3x3" << 3 << 3 << plainCells(3, 3);
    QTest::newRow("2+8") << 5 << "2+8" << 4 << 4
                         << QVector<QRect>{{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 1, 1},
                                           {1, 2, 1, 1}, {2, 2, 1, 1}, {3, 2, 1, 1},
                                           {0, 3, 1, 1}, {1, 3, 1, 1}, {2, 3, 1, 1},
                                           {3, 3, 1, 1}};
    QTest::newRow("1+12 centre first")
        << 6 << "1+12" << 4 << 4
        << QVector<QRect>{{1, 1, 2, 2}, {0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1},
                          {0, 1, 1, 1}, {3, 1, 1, 1}, {0, 2, 1, 1}, {3, 2, 1, 1}, {0, 3, 1, 1},
                          {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}};
    QTest::newRow("4x4") << 7 << "4x4" << 4 << 4 << plainCells(4, 4);
    QTest::newRow("5x5") << 8 << "5x5" << 5 << 5 << plainCells(5, 5);
    QTest::newRow("8x4 is 8 columns") << 9 << "8x4" << 8 << 4 << plainCells(8, 4);
    QTest::newRow("6x6") << 10 << "6x6" << 6 << 6 << plainCells(6, 6);
    QTest::newRow("7x7") << 11 << "7x7" << 7 << 7 << plainCells(7, 7);
    QTest::newRow("8x8") << 12 << "8x8" << 8 << 8 << plainCells(8, 8);
    QTest::newRow("10x10") << 13 << "10x10" << 10 << 10 << plainCells(10, 10);
}

void TestLayoutTemplate::presets()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QVector<QRect>, cells);
    const LayoutTemplate &preset = LayoutTemplate::presets().at(index);
    QCOMPARE(preset.name, name);
    QCOMPARE(preset.cols, cols);
    QCOMPARE(preset.rows, rows);
    QCOMPARE(preset.cells, cells);
    QVERIFY(coversGrid(preset));

    const LayoutTemplate byName = LayoutTemplate::byName(name);
    QCOMPARE(byName.name, name);
    QCOMPARE(byName.cols, cols);
    QCOMPARE(byName.cells, cells);
}

void TestLayoutTemplate::presetOrder()
{
    QCOMPARE(LayoutTemplate::presets().size(), 14);
}

void TestLayoutTemplate::byName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::newRow("custom 3x2") << "3x2" << "3x2" << 3 << 2;
    QTest::newRow("largest") << "16x16" << "16x16" << 16 << 16;
    QTest::newRow("leading zeros kept in the name") << "03x02" << "03x02" << 3 << 2;
    QTest::newRow("too wide") << "17x2" << "4x4" << 4 << 4;
    QTest::newRow("zero") << "0x3" << "4x4" << 4 << 4;
    QTest::newRow("capital X") << "3X2" << "4x4" << 4 << 4;
    QTest::newRow("three parts") << "2x2x2" << "4x4" << 4 << 4;
    QTest::newRow("not numbers") << "axb" << "4x4" << 4 << 4;
    QTest::newRow("missing number") << "3x" << "4x4" << 4 << 4;
    QTest::newRow("empty") << "" << "4x4" << 4 << 4;
    QTest::newRow("preset name case matters") << "1+12 " << "4x4" << 4 << 4;
}

void TestLayoutTemplate::byName()
{
    QFETCH(QString, name);
    QFETCH(QString, expectedName);
    QFETCH(int, cols);
    QFETCH(int, rows);
    const LayoutTemplate layout = LayoutTemplate::byName(name);
    QCOMPARE(layout.name, expectedName);
    QCOMPARE(layout.cols, cols);
    QCOMPARE(layout.rows, rows);
    QCOMPARE(layout.cells, plainCells(cols, rows));
}

void TestLayoutTemplate::gridWithoutCells()
{
    const LayoutTemplate empty = LayoutTemplate::grid(QStringLiteral("none"), 0, -2);
    QCOMPARE(empty.cols, 0);
    QCOMPARE(empty.rows, -2);
    QVERIFY(empty.cells.isEmpty());
}

QTEST_APPLESS_MAIN(TestLayoutTemplate)
#include "tst_LayoutTemplate.moc"
