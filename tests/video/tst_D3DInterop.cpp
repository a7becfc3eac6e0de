#include "GridTestSupport.h"
#include "video/D3DInterop.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QtTest>

namespace {

const char kZeroCopyVar[] = "VISTORA_ZEROCOPY";
const char kNoZeroCopyVar[] = "VISTORA_NO_ZEROCOPY";
const QString kOff = QStringLiteral("выключено (включить — VISTORA_ZEROCOPY=1)");

void setSwitches(bool on, bool forbidden)
{
    if (on)
        qputenv(kZeroCopyVar, ""); // presence alone counts
    else
        qunsetenv(kZeroCopyVar);
    if (forbidden)
        qputenv(kNoZeroCopyVar, "1");
    else
        qunsetenv(kNoZeroCopyVar);
}

} // namespace

// Zero-copy output cannot be built on this platform: init always fails, and
// says why with the designed texts.
class TestD3DInterop : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void refusal_data();
    void refusal();
    void firstFailureKept();
};

void TestD3DInterop::cleanup()
{
    setSwitches(false, false);
}

void TestD3DInterop::refusal_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("forbidden");
    QTest::addColumn<bool>("withContext");
    QTest::addColumn<QString>("reason");

    QTest::newRow("switch off") << false << false << true << kOff;
    QTest::newRow("switched on and forbidden") << true << true << true << kOff;
    QTest::newRow("forbidden only") << false << true << false << kOff;
    QTest::newRow("no context") << true << false << false
                                << QStringLiteral("не Desktop GL (ANGLE)");
    QTest::newRow("desktop GL without WGL")
        << true << false << true << QStringLiteral("нет WGL_NV_DX_interop");
}

void TestD3DInterop::refusal()
{
    QFETCH(bool, on);
    QFETCH(bool, forbidden);
    QFETCH(bool, withContext);
    QFETCH(QString, reason);

    QOffscreenSurface surface;
    QOpenGLContext context;
    if (withContext) {
        surface.create();
        if (!context.create() || !context.makeCurrent(&surface))
            QSKIP("no OpenGL context here");
        if (context.isOpenGLES())
            QSKIP("an OpenGL ES context is refused for another reason");
    }
    setSwitches(on, forbidden);
    D3DInterop interop;
    QString error = QStringLiteral("untouched");
    QVERIFY(!interop.init(withContext ? &context : nullptr, &error));
    QCOMPARE(error, reason);
    QCOMPARE(interop.error(), reason);
    QVERIFY(interop.failed());
    QVERIFY(!interop.ready());
    if (withContext)
        context.doneCurrent();
}

void TestD3DInterop::firstFailureKept()
{
    D3DInterop interop;
    QVERIFY(!interop.init(nullptr, nullptr));
    interop.fail(QStringLiteral("later"));
    QCOMPARE(interop.error(), kOff);
    interop.shutdown();
    QVERIFY(interop.failed()); // failure outlives a shutdown
    QVERIFY(!interop.ready());
}

int main(int argc, char *argv[])
{
    GridTestSupport::prepareApplication();
    QGuiApplication app(argc, argv);
    TestD3DInterop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_D3DInterop.moc"
