#include "core/Theme.h"
#include "core/ThemeIcons.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

const QColor kDisabledGrey(0x5c, 0x61, 0x6a);

bool onXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool near(QRgb pixel, const QColor &colour, int tolerance = 8)
{
    return qAbs(qRed(pixel) - colour.red()) <= tolerance &&
           qAbs(qGreen(pixel) - colour.green()) <= tolerance &&
           qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// The value of _GTK_THEME_VARIANT on an X window, read over a connection of
// the test's own.
QByteArray themeVariant(WId window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QByteArray value;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_GTK_THEME_VARIANT";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c, xcb_get_property(c, 0, xcb_window_t(window), atom->atom, XCB_ATOM_ANY, 0, 64),
                nullptr);
            if (reply) {
                value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                   xcb_get_property_value_length(reply));
                std::free(reply);
            }
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return value;
}

QImage grabbed(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The box around the light pixels (text, icons, arrows, even dim ones) of
// an area on the dark theme's background.
QRect lightBox(const QImage &image, const QRect &area)
{
    constexpr int kLight = 90;
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qGray(image.pixel(x, y)) > kLight)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The brightest pixel of the picture (the text's strokes on a dark field).
int brightest(const QImage &image)
{
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            most = qMax(most, qGray(image.pixel(x, y)));
    }
    return most;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void appliesFusionPaletteAndFont();
    void styleSheetIsFilledIn();
    void styleSheetTakesEffect();
    void placeholderIsDimmerThanText();
    void spinBoxShowsItsArrows();
    void menuArrowSitsBesideTheText();
    void disabledPrimaryLooksDisabled();
    void headerTabStates_data();
    void headerTabStates();
    void arrowImageGoesToThePerUserCache();
    void arrowWriteReplacesAPlantedLink();
    void checkMarkImagesAreInTheResources();
    void filterMarksWindowsOnceAtFirstShow();
    void darkTitleBarSetsTheWindowProperty();
    void fullScreenFriendlyPreparesTheNativeWindow();

private:
    QTemporaryDir m_cache;
    QString arrowPath() const
    {
        return m_cache.path() + QStringLiteral("/Vistora/Vistora/vistora_arrow.png");
    }
};

void TestTheme::initTestCase()
{
    QVERIFY(m_cache.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    Theme::apply(*qApp);
}

// A placeholder ("Пароль", "например: Склад, регистратор 1") must not look
// like a value: drawn, its text is clearly dimmer than the same text typed.
void TestTheme::placeholderIsDimmerThanText()
{
    QLineEdit typed;
    typed.setText(QStringLiteral("например: Склад"));
    QLineEdit empty;
    empty.setPlaceholderText(typed.text());
    for (QLineEdit *edit : {&typed, &empty}) {
        edit->resize(240, 30);
        edit->ensurePolished();
    }
    const int typedLevel = brightest(grabbed(typed));
    const int placeholderLevel = brightest(grabbed(empty));
    QVERIFY2(typedLevel >= 180, qPrintable(QString::number(typedLevel)));
    QVERIFY2(placeholderLevel <= typedLevel - 50,
             qPrintable(QStringLiteral("%1 vs %2").arg(placeholderLevel).arg(typedLevel)));
    QVERIFY2(placeholderLevel >= 90, qPrintable(QString::number(placeholderLevel)));
}

// The dark theme styles the spin box's buttons: their arrows must be drawn
// too, one in the upper and one in the lower half of the button strip.
void TestTheme::spinBoxShowsItsArrows()
{
    QSpinBox spin;
    spin.resize(100, 30);
    const QImage image = grabbed(spin);
    constexpr int kButtonWidth = 14;
    const int middle = image.height() / 2;
    const int left = image.width() - kButtonWidth;
    const QRect up = lightBox(image, QRect(left, 0, kButtonWidth - 1, middle));
    const QRect down = lightBox(image, QRect(left, middle, kButtonWidth - 1, middle));
    QVERIFY2(!up.isEmpty(), "no up arrow");
    QVERIFY2(!down.isEmpty(), "no down arrow");
    QVERIFY(up.bottom() < down.top());
}

// A text button with a menu shows its arrow on its right, level with the
// text and clear of it, not below and to the right of it.
void TestTheme::menuArrowSitsBesideTheText()
{
    QWidget backdrop; // plain and dark: the button itself is transparent
    auto *button = new QToolButton(&backdrop);
    button->setText(QStringLiteral("Экспорт"));
    button->setIcon(Theme::icon(QStringLiteral("export"), Theme::kText, 20));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QMenu menu;
    menu.addAction(QStringLiteral("Таблица CSV…"));
    button->setMenu(&menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->resize(button->sizeHint());
    backdrop.resize(button->size());
    const QImage image = grabbed(backdrop);
    // The arrow lies in the button's last 20 pixels, the icon and the text
    // before them.
    constexpr int kArrowStrip = 20;
    const int strip = image.width() - kArrowStrip;
    const QRect arrow =
        lightBox(image, QRect(QPoint(strip, 0), QPoint(image.width() - 1, image.height() - 1)));
    QVERIFY2(!arrow.isEmpty(), "no arrow at the right");
    const QRect text = lightBox(image, QRect(QPoint(0, 0), QPoint(strip - 1, image.height() - 1)));
    QVERIFY(!text.isEmpty());
    constexpr int kLevel = 3;
    QVERIFY2(qAbs(arrow.center().y() - text.center().y()) <= kLevel,
             qPrintable(QStringLiteral("arrow at %1, text at %2")
                            .arg(arrow.center().y())
                            .arg(text.center().y())));
    QVERIFY(arrow.left() > text.right());
}

// A primary button that cannot be pressed must not look like one that can.
void TestTheme::disabledPrimaryLooksDisabled()
{
    QPushButton primary(QStringLiteral("  "));
    primary.setObjectName(QStringLiteral("Primary"));
    primary.resize(120, 32);
    primary.setEnabled(false);
    primary.ensurePolished();
    QVERIFY(!near(grabbed(primary).pixel(8, 16), Theme::kAccent, 40));
    QVERIFY(near(grabbed(primary).pixel(8, 16), Theme::kPanel2));
}

void TestTheme::appliesFusionPaletteAndFont()
{
    // The test runs with another default style (QT_STYLE_OVERRIDE), and a style
    // sheet hides the base style's name, so look with the sheet set aside.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    const QString styleName = QApplication::style()->objectName().toLower();
    qApp->setStyleSheet(sheet);
    QCOMPARE(styleName, QStringLiteral("fusion"));

    const QPalette p = QApplication::palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(p.color(group, QPalette::Window), QColor(0x1d, 0x1f, 0x23));
        QCOMPARE(p.color(group, QPalette::Base), QColor(0x25, 0x28, 0x2d));
        QCOMPARE(p.color(group, QPalette::AlternateBase), QColor(0x2b, 0x2e, 0x34));
        QCOMPARE(p.color(group, QPalette::Button), QColor(0x2b, 0x2e, 0x34));
        QCOMPARE(p.color(group, QPalette::Highlight), QColor(0x21, 0x96, 0xf3));
        QCOMPARE(p.color(group, QPalette::HighlightedText), QColor(Qt::white));
        QCOMPARE(p.color(group, QPalette::ToolTipBase), QColor(0x2b, 0x2e, 0x34));
        QCOMPARE(p.color(group, QPalette::ToolTipText), QColor(0xd0, 0xd4, 0xda));
        QCOMPARE(p.color(group, QPalette::Link), QColor(0x21, 0x96, 0xf3));
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QCOMPARE(p.color(QPalette::Active, role), QColor(0xd0, 0xd4, 0xda));
        QCOMPARE(p.color(QPalette::Inactive, role), QColor(0xd0, 0xd4, 0xda));
        QCOMPARE(p.color(QPalette::Disabled, role), kDisabledGrey);
    }

    QCOMPARE(QApplication::font().family(), QStringLiteral("Segoe UI"));
    QCOMPARE(QApplication::font().pointSizeF(), 9.0);
}

void TestTheme::styleSheetIsFilledIn()
{
    const QString sheet = qApp->styleSheet();
    QVERIFY(!sheet.isEmpty());
    QVERIFY2(!sheet.contains(QRegularExpression(QStringLiteral("%\\d"))), "placeholder left");
    // Every placeholder colour that a rule uses (no rule uses the danger colour).
    const QStringList colours = {"#1d1f23", "#d0d4da", "#2b2e34", "#3a3e45",
                                 "#141619", "#2196f3", "#8b9099", "#25282d"};
    for (const QString &colour : colours)
        QVERIFY2(sheet.contains(colour), qPrintable(colour));
    QVERIFY(sheet.contains(arrowPath()));
    QVERIFY(sheet.contains(QStringLiteral(":/check.svg")));
    QVERIFY(sheet.contains(QStringLiteral(":/check_partial.svg")));
    QVERIFY(!sheet.contains(QDir::tempPath() + QStringLiteral("/vistora_arrow.png")));
}

// Pixels prove that the sheet parses and reaches the widgets.
void TestTheme::styleSheetTakesEffect()
{
    QPushButton primary(QStringLiteral("  "));
    primary.setObjectName(QStringLiteral("Primary"));
    primary.resize(120, 32);
    primary.ensurePolished();
    QVERIFY(near(grabbed(primary).pixel(8, 16), Theme::kAccent));

    // Views take the panel colour (the last placeholder).
    QListView list;
    list.resize(100, 60);
    QVERIFY(near(grabbed(list).pixel(50, 30), Theme::kPanel));
    QStatusBar status;
    status.resize(100, 20);
    QVERIFY(near(grabbed(status).pixel(50, 10), Theme::kHeader));

    QLineEdit edit;
    edit.setEnabled(false);
    edit.ensurePolished();
    QCOMPARE(edit.palette().color(QPalette::Disabled, QPalette::Text), kDisabledGrey);

    // The drop-down arrow comes from the image file: light pixels in the
    // button area at the right, on an otherwise dark, empty box.
    QComboBox combo;
    combo.resize(160, 30);
    const QImage image = grabbed(combo);
    int light = 0;
    for (int x = image.width() - 20; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y)
            light += qGray(image.pixel(x, y)) > 120 ? 1 : 0;
    }
    QVERIFY2(light > 0, "no arrow drawn");
    int lightElsewhere = 0;
    for (int x = 2; x < image.width() - 24; ++x) {
        for (int y = 2; y < image.height() - 2; ++y)
            lightElsewhere += qGray(image.pixel(x, y)) > 120 ? 1 : 0;
    }
    QCOMPARE(lightElsewhere, 0);
}

void TestTheme::headerTabStates_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("underMouse");
    QTest::addColumn<QColor>("text");
    QTest::newRow("enabled") << true << false << Theme::kTextDim;
    QTest::newRow("enabled, hovered") << true << true << QColor(Qt::white);
    QTest::newRow("disabled") << false << false << kDisabledGrey;
    QTest::newRow("disabled, hovered") << false << true << kDisabledGrey;
}

// A page tab that cannot be used must not look like one that can: muted
// text, and no brightening under the mouse. The tab's text colour is read
// from its brightest pixel on the dark background.
void TestTheme::headerTabStates()
{
    QFETCH(bool, enabled);
    QFETCH(bool, underMouse);
    QFETCH(QColor, text);
    QWidget backdrop; // plain: the header's accent line would outshine muted text
    auto *tab = new QToolButton(&backdrop);
    tab->setObjectName(QStringLiteral("HeaderTab"));
    tab->setText(QStringLiteral("Архив"));
    tab->setCheckable(true);
    tab->setEnabled(enabled);
    tab->resize(120, 50);
    tab->setAttribute(Qt::WA_UnderMouse, underMouse);
    tab->ensurePolished();

    backdrop.resize(tab->size());
    const QImage image = grabbed(backdrop);
    image.save("/tmp/menu_btn.png"); // the tab itself is transparent
    QRgb brightest = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) > qGray(brightest))
                brightest = image.pixel(x, y);
        }
    }
    // Tolerance well below the 47 steps between muted and disabled text.
    QVERIFY2(near(brightest, text, 12), qPrintable(QColor(brightest).name()));
}

void TestTheme::arrowImageGoesToThePerUserCache()
{
    QImage arrow;
    QVERIFY(arrow.load(arrowPath(), "PNG"));
    QCOMPARE(arrow.size(), QSize(20, 12));
    arrow = arrow.convertToFormat(QImage::Format_ARGB32);
    // On the stroke through (3, 3), (10, 9), (17, 3); transparent below it.
    QVERIFY(qAlpha(arrow.pixel(10, 8)) > 128);
    QVERIFY(near(arrow.pixel(10, 8), Theme::kText, 24));
    QCOMPARE(qAlpha(arrow.pixel(10, 1)), 0);
    QCOMPARE(qAlpha(arrow.pixel(1, 11)), 0);
}

void TestTheme::arrowWriteReplacesAPlantedLink()
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    QVERIFY(QFile::remove(arrowPath()));
    QVERIFY(QFile::link(victim, arrowPath()));

    Theme::apply(*qApp);

    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
    QVERIFY(!QFileInfo(arrowPath()).isSymLink());
    QCOMPARE(QImage(arrowPath()).size(), QSize(20, 12));
}

void TestTheme::checkMarkImagesAreInTheResources()
{
    struct Mark {
        const char *path;
        QPoint on;
        QPoint off;
    };
    const Mark marks[] = {{":/check.svg", {5, 9}, {11, 11}},
                          {":/check_partial.svg", {7, 7}, {7, 3}}};
    for (const Mark &m : marks) {
        QSvgRenderer renderer(QString::fromLatin1(m.path));
        QVERIFY2(renderer.isValid(), m.path);
        QCOMPARE(renderer.viewBoxF(), QRectF(0, 0, 14, 14));
        QImage image(14, 14, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        QVERIFY2(qAlpha(image.pixel(m.on)) > 128, m.path);
        QVERIFY(near(image.pixel(m.on), Qt::white, 16));
        QCOMPARE(qAlpha(image.pixel(m.off)), 0);
    }
    QVERIFY(QFile::exists(QStringLiteral(":/app_icon.png")));
    QVERIFY(QFile::exists(QStringLiteral(":/app_icon_512.png")));
}

void TestTheme::filterMarksWindowsOnceAtFirstShow()
{
    QWidget window;
    auto *child = new QWidget(&window);
    QVERIFY(!window.property("darkTitle").isValid());
    window.show();
    QVERIFY(window.property("darkTitle").toBool());
    QVERIFY(!child->property("darkTitle").isValid());

    QDialog dialog(&window);
    dialog.show();
    QVERIFY(dialog.property("darkTitle").toBool());

    // A child shown later on its own is still no window.
    auto *late = new QWidget(&window);
    late->show();
    QVERIFY(!late->property("darkTitle").isValid());
}

void TestTheme::darkTitleBarSetsTheWindowProperty()
{
    if (!onXcb())
        QSKIP("the title-bar property exists on X11 only");
    QWidget direct; // never shown: the call creates the native window itself
    Theme::darkTitleBar(&direct);
    QTRY_COMPARE(themeVariant(direct.winId()), QByteArray("dark"));

    QWidget shown; // through the filter
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QTRY_COMPARE(themeVariant(shown.winId()), QByteArray("dark"));
}

void TestTheme::fullScreenFriendlyPreparesTheNativeWindow()
{
    Theme::fullScreenFriendly(nullptr);
    QWidget window;
    QVERIFY(!window.windowHandle());
    Theme::fullScreenFriendly(&window);
    QVERIFY(window.windowHandle());
    window.showFullScreen();
    QVERIFY(window.isFullScreen());
}

QTEST_MAIN(TestTheme)
#include "tst_Theme.moc"
