// The documentation run's picture taking and its web-tab masking: the
// address rewrite, the blank test of a screen grab, the fallback that paints
// the OpenGL framebuffers into the widget's own rendering, and the masking
// of the tab titled "Веб-интерфейс" wherever it stands.

#include "settings/DocShotRunner.h"

#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <cstdlib>

using DocShots::Runner;

namespace {

const QString kDemo = QStringLiteral("https://192.168.1.10:8088/");
const QString kHeading = QStringLiteral("Адреса в локальной сети:");
const QString kWebTab = QStringLiteral("Веб-интерфейс");
const QColor kClearColour(40, 200, 120);
constexpr int kTolerance = 6;

QImage filled(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool near(const QColor &found, const QColor &expected)
{
    return std::abs(found.red() - expected.red()) <= kTolerance &&
           std::abs(found.green() - expected.green()) <= kTolerance &&
           std::abs(found.blue() - expected.blue()) <= kTolerance;
}

QString describe(const QColor &colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// An OpenGL view that only clears to a fixed colour.
class ClearView : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    using QOpenGLWidget::QOpenGLWidget;
    int painted = 0;

protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        glClearColor(kClearColour.redF(), kClearColour.greenF(), kClearColour.blueF(), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ++painted;
    }
};

// The page as the settings window builds it, reduced to what the masking
// touches: the port, a status line without an address and the address list,
// which follows the port as the real page does.
QWidget *webPage(QLabel **hint)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *port = new QSpinBox;
    port->setRange(1024, 65535);
    port->setValue(18089);
    auto *status = new QLabel(QStringLiteral("Сейчас: работает на порту 18089"));
    status->setObjectName(QStringLiteral("status"));
    auto *addresses = new QLabel;
    addresses->setObjectName(QStringLiteral("hint"));
    const auto fill = [addresses](int value) {
        addresses->setText(
            kHeading +
            QStringLiteral("\nhttps://10.20.30.40:%1/\nhttps://172.16.9.8:%1/").arg(value));
    };
    fill(port->value());
    QObject::connect(port, qOverload<int>(&QSpinBox::valueChanged), addresses, fill);
    layout->addWidget(port);
    layout->addWidget(status);
    layout->addWidget(addresses);
    *hint = addresses;
    return page;
}

// Another page with the same port and an address: never masked.
QWidget *otherPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *port = new QSpinBox;
    port->setRange(1, 65535);
    port->setValue(18089);
    layout->addWidget(port);
    layout->addWidget(new QLabel(QStringLiteral("http://127.0.0.1:18089/")));
    return page;
}

} // namespace

class tst_DocShots : public QObject {
    Q_OBJECT

private slots:
    void maskedAddresses_data();
    void maskedAddresses();
    void blankTest_data();
    void blankTest();
    void webTabFoundByTitle_data();
    void webTabFoundByTitle();
    void blankGrabFallsBackToRendering();
};

void tst_DocShots::maskedAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");

    QTest::newRow("one address, line feed")
        << kHeading + QStringLiteral("\nhttps://10.20.30.40:18089/")
        << kHeading + QStringLiteral("\n") + kDemo + QStringLiteral("\n");
    QTest::newRow("several addresses, line feeds")
        << kHeading + QStringLiteral("\nhttps://10.20.30.40:18089/\nhttps://172.16.9.8:18089/")
        << kHeading + QStringLiteral("\n") + kDemo + QStringLiteral("\n");
    QTest::newRow("several, <br>")
        << QStringLiteral("<b>Адреса</b><br>http://10.0.0.1:80/<br>http://10.0.0.2:80/<br>")
        << QStringLiteral("<b>Адреса</b><br>") + kDemo + QStringLiteral("<br>");
    QTest::newRow("<br/> and no slash, text after")
        << QStringLiteral("Адреса:<br/>https://10.0.0.1:8443<br/>https://10.0.0.2:8443/<br/>"
                          "конец")
        << QStringLiteral("Адреса:<br/>") + kDemo + QStringLiteral("<br>конец");
    QTest::newRow("http becomes the https demonstration")
        << QStringLiteral("Откройте http://192.0.2.7:18089/")
        << QStringLiteral("Откройте ") + kDemo + QStringLiteral("\n");
    QTest::newRow("no address") << QStringLiteral("Сейчас: работает на порту 18089")
                                << QStringLiteral("Сейчас: работает на порту 18089");
    QTest::newRow("a name, not an address") << QStringLiteral("https://camera.local:18089/")
                                            << QStringLiteral("https://camera.local:18089/");
}

void tst_DocShots::maskedAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(Runner::maskedAddresses(text), masked);
}

void tst_DocShots::blankTest_data()
{
    QTest::addColumn<QImage>("grab");
    QTest::addColumn<bool>("blank");

    QTest::newRow("nothing") << QImage() << true;
    QTest::newRow("black") << filled(QSize(640, 360), Qt::black) << true;
    // 11 * 8 + 16 * 8 + 5 * 8 = 256; grey 9 gives 288, just above 287.
    QTest::newRow("grey 8") << filled(QSize(300, 200), QColor(8, 8, 8)) << true;
    QTest::newRow("grey 9") << filled(QSize(300, 200), QColor(9, 9, 9)) << false;
    // Pure blue 57: 5 * 57 = 285, still dark to the eye's weighting.
    QTest::newRow("dark blue") << filled(QSize(50, 50), QColor(0, 0, 57)) << true;
    QImage quarter = filled(QSize(640, 480), Qt::black);
    quarter.setPixelColor(0, 0, Qt::white);
    for (int y = 240; y < 480; ++y)
        for (int x = 320; x < 640; ++x)
            quarter.setPixelColor(x, y, QColor(200, 180, 160));
    QTest::newRow("black with one bright quarter") << quarter << false;
}

void tst_DocShots::blankTest()
{
    QFETCH(QImage, grab);
    QFETCH(bool, blank);
    QCOMPARE(Runner::isBlank(grab), blank);
}

void tst_DocShots::webTabFoundByTitle_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("web");

    QTest::newRow("without the recording tab")
        << QStringList{QStringLiteral("Общие"), QStringLiteral("Мониторы"), kWebTab,
                       QStringLiteral("Пользователи и доступ"),
                       QStringLiteral("Информация о программе")}
        << 2;
    QTest::newRow("after the recording tab")
        << QStringList{QStringLiteral("Общие"),
                       QStringLiteral("Мониторы"),
                       QStringLiteral("Сервер записи"),
                       kWebTab,
                       QStringLiteral("Пользователи и доступ"),
                       QStringLiteral("Информация о программе")}
        << 3;
    QTest::newRow("no web tab") << QStringList{QStringLiteral("Общие"), QStringLiteral("Мониторы"),
                                               QStringLiteral("Сервер записи"),
                                               QStringLiteral("Пользователи и доступ")}
                                << -1;
}

void tst_DocShots::webTabFoundByTitle()
{
    QFETCH(QStringList, titles);
    QFETCH(int, web);

    QTabWidget tabs;
    QLabel *hint = nullptr;
    for (int i = 0; i < titles.size(); ++i)
        tabs.addTab(i == web ? webPage(&hint) : otherPage(), titles.at(i));

    for (int i = 0; i < tabs.count(); ++i) {
        Runner::showSettingsTab(&tabs, i);
        QCOMPARE(tabs.currentIndex(), i);
    }

    for (int i = 0; i < tabs.count(); ++i) {
        QWidget *page = tabs.widget(i);
        const QSpinBox *port = page->findChild<QSpinBox *>();
        if (i != web) {
            QCOMPARE(port->value(), 18089);
            QCOMPARE(page->findChild<QLabel *>()->text(),
                     QStringLiteral("http://127.0.0.1:18089/"));
            continue;
        }
        QCOMPARE(port->value(), 8088);
        // The list the port change refilled is masked after it.
        QCOMPARE(hint->text(), kHeading + QStringLiteral("\n") + kDemo + QStringLiteral("\n"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("status"))->text(),
                 QStringLiteral("Сейчас: работает на порту 18089"));
    }
}

void tst_DocShots::blankGrabFallsBackToRendering()
{
    {
        QOpenGLContext probe;
        if (!probe.create())
            QSKIP("no OpenGL context on this platform (needs Xvfb's display for Mesa)");
    }
    QWidget frame;
    frame.setWindowFlag(Qt::FramelessWindowHint);
    frame.setAutoFillBackground(true);
    QPalette palette = frame.palette();
    palette.setColor(QPalette::Window, Qt::black);
    frame.setPalette(palette);
    frame.resize(240, 180);
    auto *view = new ClearView(&frame);
    view->setGeometry(60, 40, 100, 80);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    QTRY_VERIFY_WITH_TIMEOUT(view->painted > 0, 30000);

    // This platform's screen shows nothing (an empty grab), as a capture
    // that cannot see video shows black: the picture is the widget's own.
    const QRect frameArea = frame.frameGeometry();
    QVERIFY(Runner::isBlank(
        frame.screen()
            ->grabWindow(0, frameArea.x(), frameArea.y(), frameArea.width(), frameArea.height())
            .toImage()));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Runner runner(nullptr, nullptr, dir.path());
    runner.save(&frame, QStringLiteral("shot"));
    const QImage shot(dir.filePath(QStringLiteral("shot.png")));
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), frame.size() * frame.devicePixelRatioF());
    QVERIFY(!Runner::isBlank(shot));

    const QColor inside = shot.pixelColor(110, 80);
    QVERIFY2(near(inside, kClearColour), qPrintable(describe(inside)));
    const QColor corner = shot.pixelColor(61, 41);
    QVERIFY2(near(corner, kClearColour), qPrintable(describe(corner)));
    for (const QPoint &outside : {QPoint(10, 10), QPoint(58, 60), QPoint(200, 150)}) {
        const QColor found = shot.pixelColor(outside);
        QVERIFY2(near(found, Qt::black), qPrintable(describe(found)));
    }
}

QTEST_MAIN(tst_DocShots)
#include "tst_DocShots.moc"
