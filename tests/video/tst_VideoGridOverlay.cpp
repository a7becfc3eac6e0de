#include "DecoderTestSupport.h"
#include "GridFixtures.h"
#include "GridTestSupport.h"
#include "OverlayPixels.h"
#include "OverlayWall.h"
#include "core/DeviceStore.h"
#include "video/StreamDecoder.h"
#include "video/TileOverlay.h"
#include "video/TileStatus.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <memory>

using namespace OverlayPixels;

namespace {

const QColor kLock(0x55, 0x5a, 0x64);
const QColor kRecDotLit(0xf0, 0x3c, 0x32);
const QColor kRecDotDim(0x78, 0x1e, 0x19);
const QColor kRecText(0xff, 0x78, 0x6e);
const QColor kStatusGrey(0x96, 0x9b, 0xa5);
const QColor kStatusAmber(0xff, 0xb4, 0x3c);
const QColor kDiskWarn(0xf5, 0xb9, 0x32);
const QColor kDiskFault(0xf0, 0x46, 0x3c);
const QString kConnecting = QStringLiteral("Подключение…");
const QString kNoSignal = QStringLiteral("Нет сигнала — переподключение");
const QString kNoAddress =
    QStringLiteral("Нет адреса потока: устройство не определено (ONVIF не ответил).\n"
                   "Изменить устройство → «Определить» или выберите производителя.");
const QString kStatusMark = QStringLiteral("%status"); // the decoder's status text
constexpr int kStoppedState = 4; // the decoder's, once it gave up reconnecting
const QString kStoppedBadge = QStringLiteral("поток остановлен");
const QString kStoppedText = QStringLiteral("Нет видео на канале — подключение остановлено.\n"
                                            "Повторить: правая кнопка → «Переподключить»");
constexpr int kStopMs = 15000;   // five tries on a local file, on a busy machine
constexpr int kStatusMargin = 8; // the centre text keeps off the edges
constexpr int kBelowTitle = 40;  // the title pill ends above this
// A 4x4 wall's tile on a 1366x768 screen, and how far a one-letter title reaches on it.
constexpr int kLaptopTileWidth = 274;
constexpr int kLaptopTileHeight = 169;
constexpr int kShortTitleRoom = 40;
constexpr int kFrameRoom = 4; // the tile's frame and a selection's highlight lie within
// 8x8 and 10x10 walls' tiles on that screen, and a 4x4 wall's on a 1920x1080 one.
constexpr int kLaptop8x8Width = 137;
constexpr int kLaptop8x8Height = 84;
constexpr int kLaptop10x10Width = 109;
constexpr int kLaptop10x10Height = 67;
constexpr int kFullHd4x4Width = 480;
constexpr int kFullHd4x4Height = 270;
// The title pill: from y1 + 4, its text 6 px higher than the font, from x1 + 20.
constexpr int kPillTop = 4;
constexpr int kPillPadding = 6;
constexpr int kTitleX = 20;
constexpr int kTitleMinLetters = 4;
// The recording badge: from x2 - advance - 24 to x2 - 5, its text from its
// left + 15, its dot of radius 3.6 around its left + 8.5; a badge of the
// dot alone is 17 px wide.
constexpr int kBadgeExtra = 24;
constexpr int kBadgeRight = 5;
constexpr int kBadgeTextX = 15;
constexpr int kBadgeDotLeft = 5; // the dot's first lit column from the badge's left
constexpr int kDotBadge = 17;
constexpr int kDotBadgeLit = 7; // lit columns of the dot alone
constexpr int kBoldWeight = 75;
const QString kLongName = QStringLiteral("Складская камера у северного въезда");
const QChar kEllipsis(0x2026);
constexpr qint64 kOddPhase = OverlayWall::kEvenPhase + OverlayWall::kBlinkPhaseMs;
// The tile bar: its title from x1 + 19, after the state dot, in bold.
constexpr int kBarHeight = 27;
constexpr int kBarTitleX = 19;
constexpr int kBarTitleFrom = 16; // left of the title, right of the dot
constexpr int kBarTextGap = 6;    // between the title's room and the buttons
constexpr int kBarShareNum = 3;   // the title takes at most three fifths of its room
constexpr int kBarShareDen = 5;

// The badge of the recording marks reads text: its dot at its left, the
// text ending where the overlay draws it. Empty when it does, else what is wrong.
QString badgeMismatch(const QWidget &grid, const QRect &marks, const QRect &tile, const QFont &font,
                      const QString &text)
{
    QFont bold = font;
    bold.setWeight(kBoldWeight);
    QImage probe = blankLike(grid, QSize(1, 1));
    const int advance = QFontMetrics(bold, &probe).horizontalAdvance(text);
    const int badgeLeft = tile.right() - advance - kBadgeExtra;
    const QRect expected = textBox(grid, bold, text, badgeLeft + kBadgeTextX);
    if (near(marks.right(), expected.right()) && near(marks.left(), badgeLeft + kBadgeDotLeft))
        return QString();
    return QStringLiteral("badge %1, \"%2\" with its dot %3..%4")
        .arg(boxText(marks), text)
        .arg(badgeLeft + kBadgeDotLeft)
        .arg(expected.right());
}

// The centre text of a 300 px high tile is text in colour: the same shape as
// that text drawn with the overlay's font in area. Empty when it is, else
// what is wrong.
QString centreMismatch(const QWidget &grid, const QImage &image, const QRect &area,
                       const QString &text, const QColor &colour)
{
    QImage reference = blankLike(grid, image.size());
    QFont font = grid.font();
    font.setPointSizeF(kTallTilePt);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
    }
    const TextShape found = shapeOf(image, area);
    const TextShape expected = shapeOf(reference, area);
    if (sameShape(found, expected))
        return QString();
    return QStringLiteral("found %1, expected %2").arg(shapeText(found), shapeText(expected));
}

// Answers the decoders' back-off at once, so that a decoder goes through
// its tries as fast as they fail.
bool noBackoff(StreamDecoder &decoder, int)
{
    return !decoder.stopFlag;
}

// A registry's one camera nobody answers, under an id no earlier row used
// (a decoder of an earlier row may still be parked on its address); without
// its stream address where address is false. Its id.
QString addOwnUnreachable(DeviceStore &store, bool address)
{
    static int made = 0;
    const QString id = QStringLiteral("own%1").arg(++made);
    store.devices = {OverlayWall::unreachableDevice(id)};
    if (!address)
        store.devices[0].customMain.clear();
    return id;
}

} // namespace

// Sampled pixels of the overlay: the lock of a hidden channel, the blinking
// recording badge, the texts in a tile's centre, and what the recording
// service and the disk monitor add to a tile.
class TestVideoGridOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lockedTile();
    void recordingBadge();
    void titleEndsBeforeTheRecordingMarks();
    void recordingMarksShortenFirst_data();
    void recordingMarksShortenFirst();
    void centreTextFitsItsTile_data();
    void centreTextFitsItsTile();
    void centreTexts_data();
    void centreTexts();
    void stoppedTileTellsHowToRetry();
    void barShowsTheName_data();
    void barShowsTheName();
    void statusHooks_data();
    void statusHooks();

private:
    VideoGrid *show(QWidget &window, DeviceStore &store);
    // show, four tiles of that size, the channel on the first.
    VideoGrid *showFour(QWidget &window, DeviceStore &store, QSize tile, const QString &channel);
};

void TestVideoGridOverlay::initTestCase()
{
    if (!OverlayWall::install())
        QSKIP("no OpenGL context here (run under Xvfb)");
}

void TestVideoGridOverlay::cleanupTestCase()
{
    OverlayWall::uninstall();
}

VideoGrid *TestVideoGridOverlay::show(QWidget &window, DeviceStore &store)
{
    auto *grid = new VideoGrid(&store, &window);
    grid->setLayoutName(QStringLiteral("1x1"));
    grid->setGeometry(0, 0, 400, 300);
    window.resize(400, 300);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return nullptr;
    return grid;
}

VideoGrid *TestVideoGridOverlay::showFour(QWidget &window, DeviceStore &store, QSize tile,
                                          const QString &channel)
{
    VideoGrid *grid = show(window, store);
    if (!grid)
        return nullptr;
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->setGeometry(0, 0, 2 * tile.width(), 2 * tile.height());
    window.resize(grid->size());
    grid->assignCamera(0, channel);
    return grid;
}

void TestVideoGridOverlay::lockedTile()
{
    DeviceStore store;
    store.devices = {OverlayWall::unreachableDevice(QStringLiteral("cam"))};
    store.securityEnabled = true;
    store.users = {DeviceStore::User{}}; // users on, nobody logged in
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, QStringLiteral("cam/1"));
    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);
    const QPoint centre((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    // Icon raised by 8 px and the text below it.
    QVERIFY(contains(image, QRect(centre - QPoint(11, 19), QSize(22, 22)), kLock));
    QVERIFY(contains(image, QRect(r.left(), centre.y() + 7, r.width(), 20), kLock));
    // Neither status text nor title.
    QVERIFY(!contains(image, QRect(r.left() + 4, r.top() + 4, 100, 20), QColor(0xeb, 0xeb, 0xeb)));
    QVERIFY(!grid->tiles[0].decoder);
}

void TestVideoGridOverlay::recordingBadge()
{
    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {OverlayWall::unreachableDevice(QStringLiteral("cam"))};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, QStringLiteral("cam/1"));
    OverlayWall::now = OverlayWall::kEvenPhase;
    grid->toggleRecording(0);
    QVERIFY(grid->tiles[0].recordDecoder);
    grid->tiles[0].toast.clear();
    const QRect r = grid->cellRect(0);
    // The badge sits top right, ending 5 px from the edge; the frame (x2 - 2) is left out.
    const QRect badge(QPoint(r.right() - 160, r.top() + 4), QPoint(r.right() - 8, r.top() + 26));

    // The stream is refused: the badge waits, amber, its dot dim in either phase.
    QImage image = grid->grabFramebuffer();
    QVERIFY(contains(image, badge, kStatusAmber));
    QVERIFY(contains(image, badge, kRecDotDim));
    QVERIFY(!contains(image, badge, kRecDotLit));
    QVERIFY(!contains(image, badge, kRecText));

    // Its first frame written (on the test's clock), the time runs and the dot blinks.
    grid->tiles[0].recordDecoder->recordStartMs = OverlayWall::now;
    image = grid->grabFramebuffer();
    QVERIFY(contains(image, badge, kRecDotLit));
    QVERIFY(contains(image, badge, kRecText));
    QVERIFY(!contains(image, badge, kStatusAmber));

    OverlayWall::now = kOddPhase;
    image = grid->grabFramebuffer();
    QVERIFY(contains(image, badge, kRecDotDim));
    QVERIFY(!contains(image, badge, kRecDotLit));

    // Stopped: the badge is gone.
    grid->toggleRecording(0);
    image = grid->grabFramebuffer();
    QVERIFY(!contains(image, badge, kRecText));
    QVERIFY(!contains(image, badge, kRecDotDim));
}

// On a tile of a 4x4 wall on a laptop's screen, a long channel name is
// shortened before the recording's badge: from the badge on, the band reads
// as it does beside a short name (which leaves room for the label as well).
void TestVideoGridOverlay::titleEndsBeforeTheRecordingMarks()
{
    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {OverlayWall::unreachableDevice(QStringLiteral("a")),
                     OverlayWall::unreachableDevice(QStringLiteral("b"))};
    store.devices[1].name = QStringLiteral("Складская камера у северного въезда");
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->setGeometry(0, 0, 2 * kLaptopTileWidth, 2 * kLaptopTileHeight);
    window.resize(grid->size());
    grid->assignCamera(0, QStringLiteral("a/1"));
    grid->assignCamera(1, QStringLiteral("b/1"));
    OverlayWall::now = OverlayWall::kEvenPhase;
    for (int i : {0, 1}) {
        grid->toggleRecording(i);
        QVERIFY(grid->tiles[i].recordDecoder);
        grid->tiles[i].recordDecoder->recordStartMs = OverlayWall::now;
        grid->tiles[i].toast.clear();
    }
    const QImage image = grid->grabFramebuffer();
    const QRect shortTile = grid->cellRect(0);
    const QRect longTile = grid->cellRect(1);
    QCOMPARE(shortTile.size(), QSize(kLaptopTileWidth, kLaptopTileHeight));

    // The short title lies within the tile's first kShortTitleRoom pixels; what
    // is lit to its right in the band is the label, then the badge.
    const auto band = [](const QRect &tile, int left) {
        return QRect(QPoint(tile.left() + left, tile.top() + kFrameRoom),
                     QPoint(tile.right() - kFrameRoom, tile.top() + kBelowTitle - 10));
    };
    const QRect marks = litBox(image, band(shortTile, kShortTitleRoom));
    QVERIFY2(marks.width() > kShortTitleRoom, qPrintable(boxText(marks)));
    // Beside the long name the badge is the last of the lit marks.
    const QVector<QRect> longMarks = litGroups(image, band(longTile, kFrameRoom));
    QVERIFY2(longMarks.size() >= 2, qPrintable(boxesText(longMarks)));
    const int badgeLeft = longMarks.last().left() - longTile.left() - 1;
    QVERIFY2(!litBox(image, QRect(band(longTile, kFrameRoom).topLeft(),
                                  QPoint(longTile.left() + badgeLeft - 1, marks.bottom())))
                  .isEmpty(),
             "the long title is not drawn");
    const QRect compared = band(shortTile, badgeLeft);
    const QPoint offset = longTile.topLeft() - shortTile.topLeft();
    for (int y = compared.top(); y <= compared.bottom(); ++y)
        for (int x = compared.left(); x <= compared.right(); ++x)
            QVERIFY2(image.pixel(x, y) == image.pixel(QPoint(x, y) + offset),
                     qPrintable(QStringLiteral("the long title reaches x %1 of the badge at %2")
                                    .arg(x - shortTile.left())
                                    .arg(badgeLeft)));
}

void TestVideoGridOverlay::recordingMarksShortenFirst_data()
{
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("waits");    // the recording waits for its first frame
    QTest::addColumn<bool>("stopped");  // its stream stopped reconnecting
    QTest::addColumn<QString>("badge"); // what the badge reads beside its dot; empty: the dot alone
    QTest::addColumn<bool>("label");    // "Ручная запись" beside the badge

    const QSize wall2x2(2 * kLaptopTileWidth, 2 * kLaptopTileHeight);
    const QSize wall4x4(kLaptopTileWidth, kLaptopTileHeight);
    const QSize wall8x8(kLaptop8x8Width, kLaptop8x8Height);
    const QSize wall10x10(kLaptop10x10Width, kLaptop10x10Height);
    QTest::newRow("2x2, waiting: all of it")
        << wall2x2 << true << false << "ожидание потока" << true;
    QTest::newRow("2x2, running: all of it") << wall2x2 << false << false << "REC 00:01:05" << true;
    QTest::newRow("2x2, stopped: all of it") << wall2x2 << true << true << kStoppedBadge << true;
    QTest::newRow("4x4, waiting: REC") << wall4x4 << true << false << "REC" << false;
    QTest::newRow("4x4, running: its time") << wall4x4 << false << false << "REC 00:01:05" << false;
    QTest::newRow("4x4, stopped after running: that it stopped")
        << wall4x4 << false << true << kStoppedBadge << false;
    QTest::newRow("8x8, waiting: REC") << wall8x8 << true << false << "REC" << false;
    QTest::newRow("8x8, running: REC") << wall8x8 << false << false << "REC" << false;
    QTest::newRow("8x8, stopped: REC") << wall8x8 << true << true << "REC" << false;
    QTest::newRow("10x10, running: the dot") << wall10x10 << false << false << "" << false;
}

// On the walls of a laptop's screen (1366x768) a tile that records keeps the
// first letters of a long channel name before "…": the recording's marks
// give way first, from the label and the whole badge to "REC" (its time while
// it runs, or that its stream stopped, where there is room) and to the dot
// alone.
void TestVideoGridOverlay::recordingMarksShortenFirst()
{
    QFETCH(QSize, tile);
    QFETCH(bool, waits);
    QFETCH(bool, stopped);
    QFETCH(QString, badge);
    QFETCH(bool, label);

    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {OverlayWall::unreachableDevice(QStringLiteral("long"))};
    store.devices[0].name = kLongName;
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    QWidget window;
    VideoGrid *grid = showFour(window, store, tile, QStringLiteral("long/1"));
    QVERIFY(grid);
    OverlayWall::now = OverlayWall::kEvenPhase;
    grid->toggleRecording(0);
    QVERIFY(grid->tiles[0].recordDecoder);
    grid->tiles[0].toast.clear();
    constexpr qint64 kRunningMs = 65000;
    if (!waits)
        grid->tiles[0].recordDecoder->recordStartMs = OverlayWall::now - kRunningMs;
    if (stopped) {
        QTRY_VERIFY(OverlayWall::parked(grid->tiles[0].recordDecoder.get()));
        grid->tiles[0].recordDecoder->state = kStoppedState;
    }
    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);
    QCOMPARE(r.size(), tile);

    // The band of the title pill, inside the tile's red frame.
    const QFont font = overlayFont(grid->font(), r.height());
    QImage probe = blankLike(*grid, QSize(1, 1));
    const QFontMetrics metrics(font, &probe);
    const QRect band(
        QPoint(r.left() + kFrameRoom, r.top() + kFrameRoom),
        QPoint(r.right() - kFrameRoom, r.top() + kPillTop + metrics.height() + kPillPadding));
    const QVector<QRect> groups = litGroups(image, band);
    QVERIFY2(groups.size() == (label ? 3 : 2), qPrintable(boxesText(groups)));

    // The title: the state dot, then the name's first letters and "…", as
    // many as the marks leave room for, or the whole name.
    const QRect title = litBox(image, QRect(QPoint(r.left() + kTitleX - 2, band.top()),
                                            QPoint(groups.first().right(), band.bottom())));
    int letters = 0;
    for (int k = kLongName.size(); k >= 1 && letters == 0; --k) {
        const QString shown = k == kLongName.size() ? kLongName : kLongName.left(k) + kEllipsis;
        const QRect expected = textBox(*grid, font, shown, r.left() + kTitleX);
        if (near(title.left(), expected.left()) && near(title.right(), expected.right()))
            letters = k;
    }
    QVERIFY2(letters >= kTitleMinLetters,
             qPrintable(QStringLiteral("title %1, %2 letters").arg(boxText(title)).arg(letters)));

    // The badge at the right: its dot, then its text.
    const QRect marks = groups.last();
    if (badge.isEmpty()) {
        const int dotLeft = r.right() - kBadgeRight - kDotBadge + kBadgeDotLeft;
        QVERIFY2(near(marks.left(), dotLeft) && near(marks.right(), dotLeft + kDotBadgeLit - 1),
                 qPrintable(boxText(marks)));
    } else {
        const QString wrong = badgeMismatch(*grid, marks, r, font, badge);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    if (label) {
        const QRect expected = textBox(*grid, font, QStringLiteral("Ручная запись"), 0);
        QVERIFY2(near(groups.at(1).width(), expected.width()), qPrintable(boxesText(groups)));
    }
}

void TestVideoGridOverlay::centreTextFitsItsTile_data()
{
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("address"); // the channel has a stream address

    const QSize wall4x4(kLaptopTileWidth, kLaptopTileHeight);
    const QSize wall8x8(kLaptop8x8Width, kLaptop8x8Height);
    QTest::newRow("8x8, refused") << wall8x8 << true;
    QTest::newRow("8x8, no stream address") << wall8x8 << false;
    QTest::newRow("4x4, refused") << wall4x4 << true;
    QTest::newRow("4x4, no stream address") << wall4x4 << false;
}

// A centre text longer than its tile holds is not cut off mid-line by the
// tile's edge: the lines that fit, the last one ending in "…", or the whole
// text where it fits.
void TestVideoGridOverlay::centreTextFitsItsTile()
{
    QFETCH(QSize, tile);
    QFETCH(bool, address);

    DeviceStore store;
    const QString id = addOwnUnreachable(store, address);
    QWidget window;
    VideoGrid *grid = showFour(window, store, tile, id + QStringLiteral("/1"));
    QVERIFY(grid);
    VideoGrid::Tile &cell = grid->tiles[0];
    QString text = kNoAddress;
    if (address) {
        QVERIFY(cell.decoder);
        QTRY_VERIFY(OverlayWall::parked(cell.decoder.get()));
        cell.decoder->state = 2; // waiting to connect again, its status the refusal
        cell.decoder->failures = 1;
        text = cell.decoder->statusText();
    }
    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);
    QCOMPARE(r.size(), tile);

    const QFont font = overlayFont(grid->font(), r.height());
    QImage reference = blankLike(*grid, image.size());
    constexpr int kBelowPill = 4;
    const int titleHeight = QFontMetrics(font, &reference).height() + kPillPadding;
    const QRect box(QPoint(r.left() + kStatusMargin, r.top() + kPillTop + titleHeight + kBelowPill),
                    QPoint(r.right() - kStatusMargin, r.bottom() - kStatusMargin));
    const QString fitted = TileOverlay::fittedText(text, font, &reference, box.size());
    // Whole, or its beginning and "…"; every line of it within the box.
    if (fitted != text) {
        QVERIFY2(fitted.endsWith(kEllipsis), qPrintable(fitted));
        QVERIFY2(letters(text).startsWith(letters(fitted).chopped(1)), qPrintable(fitted));
    }
    QVERIFY2(QFontMetrics(font, &reference)
                     .boundingRect(QRect(QPoint(), box.size()), Qt::AlignCenter | Qt::TextWordWrap,
                                   fitted)
                     .height() <= box.height(),
             qPrintable(fitted));

    // And that is what the tile shows.
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(kStatusGrey);
        painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, fitted);
    }
    const TextShape found = shapeOf(image, box);
    const TextShape expected = shapeOf(reference, box);
    QVERIFY2(sameShape(found, expected),
             qPrintable(QStringLiteral("%1: found %2, expected %3")
                            .arg(fitted, shapeText(found), shapeText(expected))));
    // Its last line ends in the dots of "…", not in a word cut short.
    const QRect last = lastLine(image, box);
    const int ellipsis = QFontMetrics(font, &reference).horizontalAdvance(kEllipsis);
    QVERIFY2(endsWithEllipsis(image, last, ellipsis) == (fitted != text),
             qPrintable(QStringLiteral("%1: last line %2").arg(fitted, boxText(last))));
}

void TestVideoGridOverlay::centreTexts_data()
{
    QTest::addColumn<bool>("address"); // the channel has a stream address
    QTest::addColumn<bool>("decoder"); // the tile holds a decoder (else the grid is suspended)
    QTest::addColumn<int>("state");    // the decoder's
    QTest::addColumn<int>("failures"); // the decoder's
    QTest::addColumn<bool>("picture"); // the tile has shown a picture
    QTest::addColumn<QString>("text"); // empty: none
    QTest::addColumn<bool>("amber");

    QTest::newRow("no address") << false << false << 0 << 0 << false << kNoAddress << false;
    QTest::newRow("no address after a picture")
        << false << false << 0 << 0 << true << kNoSignal << true;
    QTest::newRow("no stream") << true << false << 0 << 0 << false << kConnecting << false;
    QTest::newRow("connecting") << true << true << 0 << 0 << false
                                << kConnecting + QLatin1Char('\n') + kStatusMark << false;
    QTest::newRow("connecting again")
        << true << true << 0 << 2 << false
        << kStatusMark + QStringLiteral("\nПовторное подключение…") << false;
    QTest::newRow("waiting to reconnect")
        << true << true << 2 << 1 << false << kStatusMark << false;
    QTest::newRow("playing, no picture yet")
        << true << true << 1 << 0 << false << kStatusMark << false;
    QTest::newRow("ended, no picture") << true << true << 3 << 0 << false << kStatusMark << false;
    QTest::newRow("signal lost") << true << true << 2 << 1 << true << kNoSignal << true;
    QTest::newRow("connecting after a picture")
        << true << true << 0 << 1 << true << kNoSignal << true;
    QTest::newRow("ended") << true << true << 3 << 0 << true << QStringLiteral("Конец записи")
                           << true;
    QTest::newRow("playing") << true << true << 1 << 0 << true << QString() << false;
    // Nothing reconnects: the decoder's own text (here its last failure's).
    QTest::newRow("stopped") << true << true << kStoppedState << 5 << false << kStatusMark << false;
    QTest::newRow("stopped after a picture")
        << true << true << kStoppedState << 5 << true << kStatusMark << true;
}

// The text in a tile's centre by the decoder's state: its colour, and its
// size against the same text drawn with the overlay's font and rectangle.
void TestVideoGridOverlay::centreTexts()
{
    QFETCH(bool, address);
    QFETCH(bool, decoder);
    QFETCH(int, state);
    QFETCH(int, failures);
    QFETCH(bool, picture);
    QFETCH(QString, text);
    QFETCH(bool, amber);

    DeviceStore store;
    const QString id = addOwnUnreachable(store, address);
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, id + QStringLiteral("/1"));
    VideoGrid::Tile &tile = grid->tiles[0];
    if (decoder) {
        QVERIFY(tile.decoder);
        QTRY_VERIFY(OverlayWall::parked(tile.decoder.get()));
        tile.decoder->state = state;
        tile.decoder->failures = failures;
        const QString status = tile.decoder->statusText();
        QVERIFY(!status.isEmpty());
        text.replace(kStatusMark, status);
    } else if (address) {
        grid->setSuspended(true);
    }
    QVERIFY(bool(tile.decoder) == decoder);
    if (picture) {
        tile.picture.frameWidth = 640; // as if shown; nothing is drawn without textures
        tile.picture.frameHeight = 360;
    }

    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);
    const QRect area = r.adjusted(kStatusMargin, kBelowTitle, -kStatusMargin, -kStatusMargin);
    const TextShape found = shapeOf(image, area);
    if (text.isEmpty()) {
        QVERIFY2(found.whole.isEmpty(), qPrintable(boxText(found.whole)));
        return;
    }
    const QColor colour = amber ? kStatusAmber : kStatusGrey;
    QVERIFY(contains(image, area, colour));
    QVERIFY(!contains(image, area, amber ? kStatusGrey : kStatusAmber));
    const QString wrong = centreMismatch(*grid, image, area, text, colour);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// A channel without video: after five tries its decoder stops reconnecting.
// Its tile, which had shown a picture, says so in amber over the picture,
// with the way to try again, and the recording started there says that its
// stream stopped instead of waiting for it.
void TestVideoGridOverlay::stoppedTileTellsHowToRetry()
{
    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("sound.nut"));
    QVERIFY(DecoderTestSupport::writeAudioOnly(sound));
    DeviceStore store;
    store.devices = {GridFixtures::customDevice(QStringLiteral("mute"), sound)};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    StreamDecoder::setBackoffWaitForTest(&noBackoff);
    struct ParkAgain {
        ~ParkAgain() { StreamDecoder::setBackoffWaitForTest(&OverlayWall::park); }
    } parkAgain;
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, QStringLiteral("mute/1"));
    VideoGrid::Tile &tile = grid->tiles[0];
    QVERIFY(tile.decoder);
    tile.picture.frameWidth = 640; // as if shown; nothing is drawn without textures
    tile.picture.frameHeight = 360;
    OverlayWall::now = OverlayWall::kEvenPhase;
    grid->toggleRecording(0);
    QVERIFY(tile.recordDecoder);
    tile.toast.clear();
    QTRY_COMPARE_WITH_TIMEOUT(tile.decoder->state.load(), kStoppedState, kStopMs);
    QCOMPARE(tile.decoder->statusText(), kStoppedText);
    QCOMPARE(TileOverlay::recordBadgeText(tile, OverlayWall::now), kStoppedBadge);

    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);
    const QRect area = r.adjusted(kStatusMargin, kBelowTitle, -kStatusMargin, -kStatusMargin);
    QVERIFY(contains(image, area, kStatusAmber));
    const QString centre = centreMismatch(*grid, image, area, kStoppedText, kStatusAmber);
    QVERIFY2(centre.isEmpty(), qPrintable(centre));

    // The title band: the title, the label, then the badge, its dot dim.
    const QFont font = overlayFont(grid->font(), r.height());
    QImage probe = blankLike(*grid, QSize(1, 1));
    const QRect band(
        QPoint(r.left() + kFrameRoom, r.top() + kFrameRoom),
        QPoint(r.right() - kFrameRoom,
               r.top() + kPillTop + QFontMetrics(font, &probe).height() + kPillPadding));
    const QVector<QRect> groups = litGroups(image, band);
    QVERIFY2(groups.size() == 3, qPrintable(boxesText(groups)));
    const QString badge = badgeMismatch(*grid, groups.last(), r, font, kStoppedBadge);
    QVERIFY2(badge.isEmpty(), qPrintable(badge));
    QVERIFY(contains(image, groups.last(), kRecDotDim));
    QVERIFY(!contains(image, groups.last(), kRecDotLit));

    // "Переподключить" tries the stopped stream again, though the recording
    // still holds it: the same decoder makes its tries anew and stops again.
    StreamDecoder *const stopped = tile.recordDecoder.get();
    int tries = stopped->failures.load();
    grid->reconnect(0);
    QCOMPARE(tile.decoder.get(), stopped);
    QTRY_VERIFY_WITH_TIMEOUT(stopped->failures.load() > tries, kStopMs);
    QTRY_COMPARE_WITH_TIMEOUT(stopped->state.load(), kStoppedState, kStopMs);

    // A recording started on a stopped stream tries it again as well.
    grid->toggleRecording(0);
    QVERIFY(!tile.recordDecoder);
    tries = stopped->failures.load();
    grid->toggleRecording(0);
    QCOMPARE(tile.recordDecoder.get(), stopped);
    QTRY_VERIFY_WITH_TIMEOUT(stopped->failures.load() > tries, kStopMs);
    QTRY_COMPARE_WITH_TIMEOUT(stopped->state.load(), kStoppedState, kStopMs);
}

void TestVideoGridOverlay::barShowsTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("whole"); // else shortened to its room, ending in "…"

    const QSize tall(400, 300);
    const QSize wall4x4(kFullHd4x4Width, kFullHd4x4Height);
    const QSize wall8x8(kLaptop8x8Width, kLaptop8x8Height);
    QTest::newRow("tall tile") << QStringLiteral("Камера 1") << tall << true;
    QTest::newRow("4x4 on a full HD screen") << QStringLiteral("Камера 12") << wall4x4 << true;
    QTest::newRow("8x8 on a laptop: three fifths")
        << QStringLiteral("Камера 3") << wall8x8 << false;
    QTest::newRow("long name") << kLongName << tall << false;
}

// The tile bar under the mouse shows the channel's name whole wherever it
// fits in three fifths of the room left of the buttons; a longer one is
// shortened to that room with "…".
void TestVideoGridOverlay::barShowsTheName()
{
    QFETCH(QString, name);
    QFETCH(QSize, tile);
    QFETCH(bool, whole);

    DeviceStore store;
    const QString id = addOwnUnreachable(store, true);
    store.devices[0].name = name;
    QWidget window;
    VideoGrid *grid = showFour(window, store, tile, id + QStringLiteral("/1"));
    QVERIFY(grid);
    grid->setSuspended(true); // no decoder: the bar holds the title alone
    const QRect r = grid->cellRect(0);
    QCOMPARE(r.size(), tile);
    QMouseEvent over(QEvent::MouseMove, QPointF(r.center()), QPointF(grid->mapToGlobal(r.center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid, &over);
    QVERIFY(grid->barVisible(0));
    const auto buttons = grid->barButtons(0);
    QVERIFY(!buttons.isEmpty());
    const QImage image = grid->grabFramebuffer();

    const int textRight = buttons.last().second.left() - kBarTextGap;
    const QRect title = litBox(image, QRect(QPoint(r.left() + kBarTitleFrom, r.top() + kFrameRoom),
                                            QPoint(textRight, r.top() + kBarHeight - 1)));
    QFont bold = overlayFont(grid->font(), r.height());
    bold.setWeight(kBoldWeight);
    const QRect expected = textBox(*grid, bold, name, r.left() + kBarTitleX);
    const QString found =
        QStringLiteral("title %1, the whole name %2").arg(boxText(title), boxText(expected));
    if (whole) {
        QVERIFY2(near(title.left(), expected.left()) && near(title.right(), expected.right()),
                 qPrintable(found));
        return;
    }
    // Shortened to three fifths of the room left of the buttons.
    const int room = kBarShareNum * (textRight - (r.left() + kBarTitleX)) / kBarShareDen;
    QImage probe = blankLike(*grid, QSize(1, 1));
    const QString shortened = QFontMetrics(bold, &probe).elidedText(name, Qt::ElideRight, room);
    QVERIFY(shortened.endsWith(kEllipsis));
    const QRect cut = textBox(*grid, bold, shortened, r.left() + kBarTitleX);
    QVERIFY2(near(title.left(), cut.left()) && near(title.right(), cut.right()),
             qPrintable(found + QStringLiteral(", shortened %1").arg(boxText(cut))));
}

void TestVideoGridOverlay::statusHooks_data()
{
    QTest::addColumn<bool>("serviceRecords");
    QTest::addColumn<int>("diskLevel");
    QTest::addColumn<QColor>("diskColour");

    QTest::newRow("nothing to show") << false << 0 << QColor();
    QTest::newRow("recorded by the service") << true << 0 << QColor();
    QTest::newRow("disk needs attention") << false << 1 << kDiskWarn;
    QTest::newRow("disk fault") << true << 2 << kDiskFault;
}

// With the hooks the main window installs standing in: the service's dot at
// the top right, the disk badge at the bottom left in its level's colour,
// and the disk's tool tip over the badge only.
void TestVideoGridOverlay::statusHooks()
{
    QFETCH(bool, serviceRecords);
    QFETCH(int, diskLevel);
    QFETCH(QColor, diskColour);
    const QString camera = QStringLiteral("cam/1");
    const QString tip = QStringLiteral("Диск 2: ошибки чтения");
    TileStatus::Hooks hooks;
    hooks.serviceRecords = [&](const QString &id) { return id == camera && serviceRecords; };
    hooks.disk = [&](const QString &id) {
        return id == camera ? TileStatus::Disk{diskLevel, diskLevel > 0 ? tip : QString()}
                            : TileStatus::Disk();
    };
    TileStatus::install(hooks);
    struct Uninstall {
        ~Uninstall() { TileStatus::install(TileStatus::Hooks()); }
    } uninstall;

    DeviceStore store;
    store.devices = {OverlayWall::unreachableDevice(QStringLiteral("cam"))};
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, camera);
    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);

    // The dot: 5.5 px around (x2 - 12.5, y1 + 12.5) below the title pill's top.
    const QRect dot(QPoint(r.right() - 15, r.top() + 10), QSize(6, 6));
    QCOMPARE(contains(image, dot, kRecDotLit), serviceRecords);
    const QRect badge = VideoGrid::diskBadgeRect(r);
    QCOMPARE(contains(image, badge, kDiskWarn), diskLevel == 1);
    QCOMPARE(contains(image, badge, kDiskFault), diskLevel >= 2);
    if (diskLevel > 0)
        QVERIFY(contains(image, badge, diskColour));

    QMouseEvent overBadge(QEvent::MouseMove, QPointF(badge.center()),
                          QPointF(grid->mapToGlobal(badge.center())), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
    QApplication::sendEvent(grid, &overBadge);
    if (diskLevel > 0)
        QTRY_COMPARE(QToolTip::text(), tip);
    else
        QVERIFY(!QToolTip::isVisible());
    QMouseEvent elsewhere(QEvent::MouseMove, QPointF(r.center()),
                          QPointF(grid->mapToGlobal(r.center())), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
    QApplication::sendEvent(grid, &elsewhere);
    QTRY_VERIFY(!QToolTip::isVisible());
}

int main(int argc, char *argv[])
{
    GridTestSupport::prepareApplication();
    QApplication app(argc, argv);
    TestVideoGridOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridOverlay.moc"
