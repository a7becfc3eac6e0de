// The properties window against hostile devices whose answers fill the
// 8 MiB cap: a Dahua recorder listing some 280,000 channel titles, encoder
// formats and remote cameras and some 100,000 faulty disks, and an ONVIF
// device with some 28,000 profiles, each on a video source of its own. The
// fakes answer from a thread of their own, so that only the program's work
// lands on the GUI thread. Reports the longest time the GUI thread stood
// still (a 2 ms timer's longest gap), the time to the result line, the
// window's size and the memory before, with the window open and after it
// closed. "fill" times the window filled with the largest record the
// collector's bounds allow. Run by hand under a display (xvfb-run):
//   details_bench [dahua|onvif|fill]…   (default: all three)

#include "core/ChannelRange.h"
#include "core/DeviceStore.h"
#include "details/DevicePropertiesDialog.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeOnvifDevice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr qint64 kBodyBytes = 8 * 1024 * 1024 - 4096; // just under the cap
constexpr int kTickMs = 2;
constexpr int kResultTimeoutMs = 600000;
constexpr int kSettleMs = 1000;

QByteArray filled(const std::function<QByteArray(int)> &entry)
{
    QByteArray body;
    body.reserve(int(kBodyBytes));
    for (int i = 0; body.size() < kBodyBytes; ++i) {
        const QByteArray next = entry(i);
        if (body.size() + next.size() > kBodyBytes)
            break;
        body += next;
    }
    return body;
}

QByteArray dahuaTitles()
{
    return filled([](int i) {
        return QByteArray("table.ChannelTitle[") + QByteArray::number(i) + "].Name=Камера " +
               QByteArray::number(i) + "\r\n";
    });
}

QByteArray dahuaEncode()
{
    return filled([](int i) {
        const QByteArray p = "table.Encode[" + QByteArray::number(i) + "].MainFormat[0].Video.";
        return p + "Compression=H.264\r\n" + p + "Width=1920\r\n" + p + "Height=1080\r\n";
    });
}

QByteArray dahuaCameras()
{
    return filled([](int i) {
        const QByteArray p = "camera[" + QByteArray::number(i) + "].";
        return p + "DeviceInfo.Address=10.0." + QByteArray::number(i % 250) + ".1\r\n" + p +
               "Type=Remote\r\n";
    });
}

QByteArray dahuaDisks()
{
    return filled([](int i) {
        const QByteArray p = "list.info[" + QByteArray::number(i) + "].";
        return p + "Name=/dev/sd" + QByteArray::number(i) + "\r\n" + p + "State=Error\r\n";
    });
}

QByteArray onvifProfiles()
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                      "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                      "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                      "xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
                      "<trt:GetProfilesResponse>";
    const QByteArray end = "</trt:GetProfilesResponse></s:Body></s:Envelope>";
    body +=
        filled([](int i) {
            const QByteArray n = QByteArray::number(i);
            return "<trt:Profiles token=\"P" + n +
                   "\"><tt:VideoSourceConfiguration><tt:SourceToken>V" + n +
                   "</tt:SourceToken></tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration>"
                   "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width>"
                   "<tt:Height>1080</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration>"
                   "</trt:Profiles>";
        }).left(int(kBodyBytes) - body.size() - end.size());
    // The last profile may be cut by left(); the reader stops there.
    return body + end;
}

// The fakes of one scenario, made, served and destroyed on this thread.
class FakeThread : public QThread {
public:
    explicit FakeThread(bool dahua) : dahua(dahua) {}
    std::atomic<int> port{0};

protected:
    void run() override
    {
        std::unique_ptr<FakeDahuaDevice> dahuaFake;
        std::unique_ptr<FakeOnvifDevice> onvifFake;
        if (dahua) {
            dahuaFake = std::make_unique<FakeDahuaDevice>();
            dahuaFake->deviceType = "type=NVR5864-4KS2\r\n";
            dahuaFake->answer(QStringLiteral("configManager.cgi"), QStringLiteral("ChannelTitle"),
                              dahuaTitles());
            dahuaFake->answer(QStringLiteral("configManager.cgi"), QStringLiteral("Encode"),
                              dahuaEncode());
            dahuaFake->answer(QStringLiteral("LogicDeviceManager.cgi"),
                              QStringLiteral("getCameraAll"), dahuaCameras());
            dahuaFake->answer(QStringLiteral("storageDevice.cgi"),
                              QStringLiteral("getDeviceAllInfo"), dahuaDisks());
            dahuaFake->listen(QHostAddress::LocalHost);
            port = dahuaFake->port();
        } else {
            onvifFake = std::make_unique<FakeOnvifDevice>();
            onvifFake->setIdentity(QStringLiteral("Acme"), QStringLiteral("Z1"),
                                   QStringLiteral("1.0"), QStringLiteral("S1"));
            onvifFake->script(QStringLiteral("GetProfiles"), {200, onvifProfiles(), 0});
            onvifFake->listen();
            port = onvifFake->port();
        }
        exec();
    }

private:
    const bool dahua;
};

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The longest gap between two ticks of a short timer on this thread.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = clock.nsecsElapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
        clock.start();
        last = clock.nsecsElapsed();
        timer.start(kTickMs);
    }
    double longestMs() const { return longest / 1e6 - kTickMs; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

// Runs the event loop until done says so or ms have passed.
void runEvents(
    int ms, const std::function<bool()> &done = [] { return false; })
{
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer wall;
    wall.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || wall.elapsed() >= ms)
            loop.quit();
    });
    poll.start(50);
    loop.exec();
}

// The largest record the bounds allow: every channel of the registry's
// range and as many more, the most disks (all faulty), full sections.
DeviceDetails largestRecord()
{
    DeviceDetails d;
    d.ok = true;
    d.source = QStringLiteral("Dahua HTTP API");
    for (int n = 1; n <= 2 * kMaxChannels; ++n) {
        ChannelDetail c;
        c.number = n;
        c.name = QStringLiteral("Камера %1").arg(n);
        c.address = QStringLiteral("10.0.%1.%2:37777").arg(n / 250).arg(n % 250);
        c.protocol = QStringLiteral("Private");
        c.model = QStringLiteral("IPC-HFW2431S");
        c.online = n % 2;
        c.state = c.online ? QStringLiteral("В сети") : QStringLiteral("Нет связи");
        c.main = {QStringLiteral("H.264"), 1920, 1080, 25, 4096, QStringLiteral("VBR"), QString()};
        c.sub = {QStringLiteral("H.264"), 704, 576, 25, 512, QStringLiteral("VBR"), QString()};
        d.channels << c;
    }
    for (int i = 0; i < kMaxDisks; ++i) {
        DiskDetail disk;
        disk.name = QStringLiteral("/dev/sd%1").arg(i);
        disk.status = QStringLiteral("Error");
        disk.totalMB = 953866;
        disk.freeMB = 476933;
        disk.fault = true;
        d.disks << disk;
        d.faults << QStringLiteral("Диск «%1»: Error").arg(disk.name);
    }
    for (DetailRows *rows : {&d.info, &d.status, &d.network, &d.time}) {
        for (int i = 0; i < kMaxSectionRows; ++i)
            rows->append({QStringLiteral("Параметр %1").arg(i), QStringLiteral("значение")});
    }
    return d;
}

void fillScenario(QTextStream &out)
{
    DeviceStore store;
    DeviceInfo device;
    device.name = QStringLiteral("TRASSIR");
    device.vendor = QStringLiteral("trassir_server"); // its query ends at once, without a request
    device.type = QStringLiteral("NVR");
    device.channels = kMaxChannels;
    const QString id = store.addDevice(device);
    auto *dialog = new DevicePropertiesDialog(&store, id, true, nullptr);
    dialog->show();
    runEvents(kSettleMs);
    const DeviceDetails d = largestRecord();
    auto *meter = new StallMeter;
    QElapsedTimer wall;
    wall.start();
    dialog->fill(d);
    const double fillMs = wall.nsecsElapsed() / 1e6;
    runEvents(kSettleMs);
    out << QStringLiteral("  fill: %1 ms to fill, GUI thread still for at most %2 ms, "
                          "window %3x%4\n")
               .arg(fillMs, 0, 'f', 0)
               .arg(meter->longestMs(), 0, 'f', 0)
               .arg(dialog->width())
               .arg(dialog->height());
    out.flush();
    delete meter;
    delete dialog;
}

void scenario(QTextStream &out, bool dahua)
{
    FakeThread fakes(dahua);
    fakes.start();
    while (fakes.port == 0)
        QThread::msleep(10);

    DeviceStore store;
    DeviceInfo device;
    device.name = dahua ? QStringLiteral("Dahua NVR") : QStringLiteral("ONVIF camera");
    device.vendor = dahua ? QStringLiteral("dahua") : QStringLiteral("onvif");
    device.type = dahua ? QStringLiteral("NVR") : QStringLiteral("IPC");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = fakes.port;
    device.user = QLatin1String(FakeDahuaDevice::kUser);
    device.password = QLatin1String(FakeDahuaDevice::kPassword);
    device.channels = 1;
    const QString id = store.addDevice(device);

    const qint64 before = rssKiB();
    QElapsedTimer wall;
    wall.start();
    auto *meter = new StallMeter;
    auto *dialog = new DevicePropertiesDialog(&store, id, true, nullptr);
    dialog->show();
    QPushButton *refresh = nullptr;
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Обновить"))
            refresh = button;
    }
    runEvents(kResultTimeoutMs, [refresh] { return refresh && refresh->isEnabled(); });
    const double resultSeconds = wall.nsecsElapsed() / 1e9;
    runEvents(kSettleMs);
    const double stall = meter->longestMs();
    delete meter;
    const qint64 open = rssKiB();
    const QSize size = dialog->size();
    QString tabs;
    if (const QTabWidget *tab = dialog->findChild<QTabWidget *>()) {
        for (int i = 0; i < tab->count(); ++i)
            tabs += (i ? QStringLiteral(", ") : QString()) + tab->tabText(i);
    }
    delete dialog;
    runEvents(kSettleMs);
    const qint64 after = rssKiB();
    fakes.quit();
    fakes.wait();

    out << QStringLiteral("%1: result after %2 s, GUI thread still for at most %3 ms, window "
                          "%4x%5, memory %6 MB -> %7 MB open -> %8 MB closed; tabs %9\n")
               .arg(dahua ? QStringLiteral("dahua") : QStringLiteral("onvif"), 6)
               .arg(resultSeconds, 0, 'f', 2)
               .arg(stall, 0, 'f', 0)
               .arg(size.width())
               .arg(size.height())
               .arg(before / 1024)
               .arg(open / 1024)
               .arg(after / 1024)
               .arg(tabs);
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    // The first window loads the platform's plugins and styles: that is no
    // device's doing, so it happens before anything is measured.
    {
        DeviceStore store;
        DeviceInfo device;
        device.name = QStringLiteral("TRASSIR");
        device.vendor = QStringLiteral("trassir_server");
        DevicePropertiesDialog warmUp(&store, store.addDevice(device), true, nullptr);
        warmUp.show();
        runEvents(kSettleMs);
    }
    QStringList which = app.arguments().mid(1);
    if (which.isEmpty())
        which =
            QStringList{QStringLiteral("dahua"), QStringLiteral("onvif"), QStringLiteral("fill")};
    for (const QString &name : which) {
        if (name == QLatin1String("fill"))
            fillScenario(out);
        else
            scenario(out, name == QLatin1String("dahua"));
    }
    return 0;
}
