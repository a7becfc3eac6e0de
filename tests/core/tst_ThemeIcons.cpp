#include "core/LayoutTemplate.h"
#include "core/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QtTest>

namespace {

// Every icon name of the design, in its order.
const QStringList kNames = {
    "camera",     "nvr",     "dvr",       "folder", "add",    "search",   "scan",
    "trash",      "import",  "export",    "edit",   "web",    "settings", "refresh",
    "fullscreen", "info",    "gpu",       "close",  "clear",  "view",     "dot",
    "save",       "rec",     "snapshot",  "sound",  "mute",   "maximize", "restore",
    "stream",     "user",    "hdd",       "lock",   "logout", "play",     "pause",
    "rewind",     "forward", "next",      "left",   "right",  "move",     "panel_hide",
    "panel_show", "cut",     "folderopen"};

const QColor kDisabledGrey(0x5c, 0x61, 0x6a);

QImage image(const QIcon &icon, int side, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(side, side), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

int paintedPixels(const QImage &img)
{
    int count = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            count += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

bool opaqueIn(const QImage &img, const QPoint &p, const QColor &colour)
{
    const QRgb px = img.pixel(p);
    return qAlpha(px) == 255 && qAbs(qRed(px) - colour.red()) <= 2 &&
           qAbs(qGreen(px) - colour.green()) <= 2 && qAbs(qBlue(px) - colour.blue()) <= 2;
}

// Transparent columns between the first two cells along a row of the image.
int firstGap(const QImage &img, int y)
{
    int x = 0;
    while (x < img.width() && qAlpha(img.pixel(x, y)) == 0)
        ++x;
    while (x < img.width() && qAlpha(img.pixel(x, y)) != 0)
        ++x;
    int gap = 0;
    while (x < img.width() && qAlpha(img.pixel(x, y)) == 0) {
        ++gap;
        ++x;
    }
    return x < img.width() ? gap : -1;
}

} // namespace

class TestThemeIcons : public QObject {
    Q_OBJECT

private slots:
    void everyNamedIconDraws_data();
    void everyNamedIconDraws();
    void unknownNamesDrawNothing_data();
    void unknownNamesDrawNothing();
    void iconHasSixPixmapsInThreeColours();
    void sharedBodiesAndVariants();
    void sampledShapes();
    void paintIconScalesIntoTheTargetAndRestoresThePainter();
    void layoutIconFillsCells();
    void wideLayoutsGetHalfTheGap();
};

void TestThemeIcons::everyNamedIconDraws_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : kNames)
        QTest::newRow(qPrintable(name)) << name;
}

void TestThemeIcons::everyNamedIconDraws()
{
    QFETCH(QString, name);
    QCOMPARE(kNames.size(), 45);
    const QIcon icon = Theme::icon(name, Theme::kText, 24);
    QVERIFY(paintedPixels(image(icon, 24)) > 10);
    QVERIFY(paintedPixels(image(icon, 48, QIcon::Disabled)) > 10);
}

void TestThemeIcons::unknownNamesDrawNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("other case") << QStringLiteral("Camera");
    QTest::newRow("trailing blank") << QStringLiteral("camera ");
    QTest::newRow("unknown") << QStringLiteral("spaceship");
    QTest::newRow("empty") << QString();
}

void TestThemeIcons::unknownNamesDrawNothing()
{
    QFETCH(QString, name);
    const QIcon icon = Theme::icon(name, Theme::kText, 20);
    QVERIFY(!icon.isNull());
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
        QCOMPARE(paintedPixels(image(icon, 20, mode)), 0);
        QCOMPARE(paintedPixels(image(icon, 40, mode)), 0);
    }
    QImage canvas(48, 48, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    Theme::paintIcon(painter, name, Qt::red, QRectF(0, 0, 48, 48));
    painter.end();
    QCOMPARE(paintedPixels(canvas), 0);
}

void TestThemeIcons::iconHasSixPixmapsInThreeColours()
{
    const QIcon icon = Theme::icon(QStringLiteral("dot"), Theme::kAccent, 20);
    const QList<QSize> sizes{QSize(20, 20), QSize(40, 40)};
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
        QCOMPARE(icon.availableSizes(mode, QIcon::Off), sizes);

    // The dot fills the middle: (7, 7, 10, 10) on the 24-unit grid.
    QVERIFY(opaqueIn(image(icon, 20), {10, 10}, Theme::kAccent));
    QVERIFY(opaqueIn(image(icon, 40), {20, 20}, Theme::kAccent));
    QVERIFY(opaqueIn(image(icon, 20, QIcon::Disabled), {10, 10}, kDisabledGrey));
    QVERIFY(opaqueIn(image(icon, 40, QIcon::Disabled), {20, 20}, kDisabledGrey));
    QVERIFY(opaqueIn(image(icon, 20, QIcon::Active), {10, 10}, Qt::white));
    QCOMPARE(qAlpha(image(icon, 20).pixel(2, 2)), 0);
    // Grey whatever colour was asked.
    const QIcon red = Theme::icon(QStringLiteral("dot"), Qt::red, 20);
    QVERIFY(opaqueIn(image(red, 20, QIcon::Disabled), {10, 10}, kDisabledGrey));
}

void TestThemeIcons::sharedBodiesAndVariants()
{
    auto draw = [](const char *name) {
        return image(Theme::icon(QString::fromLatin1(name), Theme::kText, 48), 48);
    };
    QCOMPARE(draw("nvr"), draw("dvr"));
    QCOMPARE(draw("close"), draw("clear"));
    QVERIFY(draw("import") != draw("export"));
    QVERIFY(draw("sound") != draw("mute"));
    QVERIFY(draw("panel_hide") != draw("panel_show"));
    QVERIFY(draw("search") != draw("scan"));
    // The shared frame of the transfer icons: the tray bottom at y = 20 units.
    QVERIFY(qAlpha(draw("import").pixel(24, 40)) > 128);
    QVERIFY(qAlpha(draw("export").pixel(24, 40)) > 128);
}

void TestThemeIcons::sampledShapes()
{
    const QColor c = Theme::kText;
    auto at48 = [&](const char *name) {
        return image(Theme::icon(QString::fromLatin1(name), c, 48), 48);
    };
    // Solid shapes, 2 pixels per unit.
    const QImage play = at48("play"); // T(7, 5, 12, 14) pointing right
    QVERIFY(opaqueIn(play, {22, 24}, c));
    QCOMPARE(qAlpha(play.pixel(40, 12)), 0);
    const QImage pause = at48("pause"); // bars at x 6.5..10.5 and 13.5..17.5
    QVERIFY(opaqueIn(pause, {17, 24}, c));
    QVERIFY(opaqueIn(pause, {31, 24}, c));
    QCOMPARE(qAlpha(pause.pixel(24, 24)), 0);
    const QImage rec = at48("rec"); // ring plus a solid centre, no pen between
    QVERIFY(opaqueIn(rec, {24, 24}, c));
    QCOMPARE(qAlpha(rec.pixel(24, 12)), 0); // between inner disc and ring
    // Outline shapes stay hollow.
    const QImage folder = at48("folder");
    QCOMPARE(qAlpha(folder.pixel(24, 26)), 0);
    QVERIFY(qAlpha(folder.pixel(24, 36)) > 128); // bottom edge y = 18
    // "stream" writes its text in the icon colour inside the frame.
    const QImage stream = at48("stream");
    int inside = 0;
    for (int y = 16; y < 32; ++y) {
        for (int x = 12; x < 36; ++x)
            inside += qAlpha(stream.pixel(x, y)) > 128 ? 1 : 0;
    }
    QVERIFY(inside > 10);
}

void TestThemeIcons::paintIconScalesIntoTheTargetAndRestoresThePainter()
{
    QImage canvas(100, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const QPen pen(Qt::green, 3);
    painter.setPen(pen);
    Theme::paintIcon(painter, QStringLiteral("dot"), Theme::kAccent, QRectF(10, 20, 48, 24));
    QCOMPARE(painter.pen(), pen);
    QVERIFY(painter.transform().isIdentity());
    QVERIFY(!painter.testRenderHint(QPainter::Antialiasing));
    painter.end();
    // The dot spans units 7..17: x 24..44, y 27..37 in this target.
    QVERIFY(opaqueIn(canvas, {34, 32}, Theme::kAccent));
    QCOMPARE(qAlpha(canvas.pixel(34, 24)), 0);
    QCOMPARE(qAlpha(canvas.pixel(34, 40)), 0);
    QCOMPARE(qAlpha(canvas.pixel(15, 32)), 0);
}

void TestThemeIcons::layoutIconFillsCells()
{
    const QIcon icon = Theme::layoutIcon(LayoutTemplate::grid(QStringLiteral("1x1"), 1, 1), 18);
    const QList<QSize> sizes{QSize(18, 18), QSize(36, 36)};
    QCOMPARE(icon.availableSizes(QIcon::Normal, QIcon::Off), sizes);
    QCOMPARE(icon.availableSizes(QIcon::Active, QIcon::Off), sizes);
    // One cell from m + g/2 to P - m - g/2: at 2x, 4 .. 32 of 36.
    const QImage normal = image(icon, 36);
    QVERIFY(opaqueIn(normal, {18, 18}, Theme::kText));
    QVERIFY(opaqueIn(normal, {4, 4}, Theme::kText));
    QCOMPARE(qAlpha(normal.pixel(2, 18)), 0);
    QCOMPARE(qAlpha(normal.pixel(33, 18)), 0);
    QVERIFY(opaqueIn(image(icon, 36, QIcon::Active), {18, 18}, Qt::white));
}

void TestThemeIcons::wideLayoutsGetHalfTheGap()
{
    const QIcon four = Theme::layoutIcon(LayoutTemplate::grid(QStringLiteral("4x4"), 4, 4), 48);
    const QIcon eight = Theme::layoutIcon(LayoutTemplate::grid(QStringLiteral("8x4"), 8, 4), 48);
    // At 2x the gap is 2 pixels for 4 columns and 1 pixel for 8.
    const int gapFour = firstGap(image(four, 96), 10);
    const int gapEight = firstGap(image(eight, 96), 10);
    QCOMPARE(gapFour, 2);
    QCOMPARE(gapEight, 1);
}

QTEST_MAIN(TestThemeIcons)
#include "tst_ThemeIcons.moc"
