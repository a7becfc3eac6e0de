#include "common/RecServerFixture.h"
#include "core/Theme.h"
#include "devices/ScriptedPrompts.h"
#include "settings/SettingsDialog.h"
#include "shell/LaptopScreen.h"

#include <QApplication>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <private/qfont_p.h>

namespace {

// What a window manager's title bar and borders may add to the window.
constexpr int kFrameReserve = 40;
constexpr int kServiceMs = 15000; // first poll and status on a busy machine

QString rect(const QRect &r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// The settings window on a laptop's screen, opened from a maximised window
// as the main window opens it, with the recording service's page filled in
// by a running service. Under the offscreen platform, whose windows take
// the sizes a window manager would give them.
class tst_SettingsFit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void everyPageFitsTheScreen_data();
    void everyPageFitsTheScreen();

private:
    QTemporaryDir cache;
};

void tst_SettingsFit::initTestCase()
{
    RecServerFixture::initApplication();
    QVERIFY(cache.isValid());
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path())); // the theme's arrow image
    Theme::apply(*qApp);
    plugLaptopScreen();
}

void tst_SettingsFit::cleanupTestCase()
{
    // The offscreen platform's glyph caches hold GL objects; dropped after the
    // application is gone they crash, so they go while it still runs.
    QFontCache::instance()->clear();
}

void tst_SettingsFit::everyPageFitsTheScreen_data()
{
    QTest::addColumn<QSize>("size"); // given before the window shows; empty: none
    QTest::newRow("its own size") << QSize();
    QTest::newRow("a larger screen's size") << QSize(1000, 760);
    QTest::newRow("past the screen") << QSize(1600, 1000);
}

// Whatever size it was given, the window shows within the screen's
// available geometry, frame included, on every page; and no page needs
// more than the screen holds once a window manager's frame is added.
void tst_SettingsFit::everyPageFitsTheScreen()
{
    QFETCH(QSize, size);
    RecServerFixture f;
    QVERIFY(f.startService());
    f.addProgram();
    RecServer &server = f.makeClient();
    QTRY_COMPARE_WITH_TIMEOUT(server.state, RecServer::Running, kServiceMs);

    QWidget desk;
    desk.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&desk));
    ScriptedPrompts prompts;
    SettingsDialog dialog(f.store.get(), QStringLiteral("admin"), &desk, &prompts);
    if (size.isValid())
        dialog.resize(size);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    auto *tabs = dialog.findChild<QTabWidget *>();
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(2), QStringLiteral("Сервер записи"));
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settleLayouts();
        const QString page = tabs->tabText(i);
        QVERIFY2(kLaptopAvailable.contains(dialog.frameGeometry()),
                 qPrintable(page + QStringLiteral(": ") + rect(dialog.frameGeometry())));
        const QSize needed = dialog.minimumSizeHint() + QSize(kFrameReserve, kFrameReserve);
        QVERIFY2(
            needed.height() <= kLaptopAvailable.height() &&
                needed.width() <= kLaptopAvailable.width(),
            qPrintable(page + QStringLiteral(": %1×%2").arg(needed.width()).arg(needed.height())));
    }
}

QTEST_MAIN(tst_SettingsFit)
#include "tst_SettingsFit.moc"
