// How soon a live camera shows its first picture: the program's stream
// decoder against ffplay (its defaults, and with "-fflags nobuffer") on the
// same RTSP test peer, whose stream starts each client at a key frame and
// sends the next one 10 s later (mount /h264longgop, 640x360 at 25 fps).
// Every client goes through an RtspTap, which times its connection and the
// arrival of the last packet of that first key frame; each side is timed
// from both to its first picture (the program: the first published frame;
// ffplay: the first frame its "showinfo" filter passes, on its way to the
// screen). Rounds interleave the sides; min / median / max per side and the
// ratio of the medians program/ffplay. The goal: the first picture within
// 150 ms of the key frame's arrival.
//
//   xvfb-run -a first_picture_bench [--rounds N] [--mount PATH]
//
// Needs GStreamer's RTSP server (the test peer's packages) and ffplay
// (Debian's ffmpeg package); ffplay needs a display.

#include "BenchTools.h"
#include "RtspTap.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultRounds = 5;
constexpr int kPictureTimeoutMs = 30000;
constexpr int kPollMs = 1;
constexpr int kPeerLifetimeSeconds = 3600;
const char kShowinfoMark[] = "pts_time:";

QTextStream out(stdout);

// One side's times of one round, in ms; negative when it did not happen.
struct Times {
    double fromConnect = -1;
    double fromKeyFrame = -1;
    double fromStart = -1; // from creating the decoder or starting the process
};

Times timesAt(const RtspTap &tap, qint64 startMs, qint64 pictureMs)
{
    Times t;
    if (pictureMs < 0)
        return t;
    t.fromStart = double(pictureMs - startMs);
    if (tap.connectedMs() >= 0)
        t.fromConnect = double(pictureMs - tap.connectedMs());
    if (tap.keyFrameMs() >= 0)
        t.fromKeyFrame = double(pictureMs - tap.keyFrameMs());
    return t;
}

Times program(const RtspTap &tap, const QString &url)
{
    const qint64 start = tap.now();
    StreamDecoder::Options options;
    options.url = url;
    auto decoder = std::make_unique<StreamDecoder>(options);
    decoder->viewers = 1;
    qint64 picture = -1;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kPictureTimeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
        if (decoder->frameSeq > 0) {
            picture = tap.now();
            break;
        }
    }
    // Destroyed on a thread of its own while the tap keeps relaying its
    // teardown.
    decoder->stopFlag = true;
    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
        decoder.reset();
        gone = true;
    });
    while (!gone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
    destroyer.join();
    return timesAt(tap, start, picture);
}

Times ffplay(const RtspTap &tap, const QString &url, const QStringList &extra)
{
    QProcess process;
    qint64 picture = -1;
    QByteArray seen;
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        seen += process.readAllStandardError();
        if (picture < 0 && seen.contains(kShowinfoMark))
            picture = tap.now();
    });
    const qint64 start = tap.now();
    process.start(QStringLiteral("ffplay"),
                  QStringList{"-hide_banner", "-loglevel", "info", "-rtsp_transport", "tcp", "-vf",
                              "showinfo"} +
                      extra + QStringList{url});
    QElapsedTimer waited;
    waited.start();
    while (picture < 0 && waited.elapsed() < kPictureTimeoutMs &&
           process.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
    process.kill();
    process.waitForFinished();
    if (picture < 0)
        out << "  ffplay showed nothing: " << QString::fromLocal8Bit(seen.right(300)) << "\n";
    return timesAt(tap, start, picture);
}

struct Side {
    QString name;
    std::vector<double> fromConnect;
    std::vector<double> fromKeyFrame;
    std::vector<double> fromStart;
    void add(const Times &t)
    {
        if (t.fromConnect >= 0)
            fromConnect.push_back(t.fromConnect);
        if (t.fromKeyFrame >= 0)
            fromKeyFrame.push_back(t.fromKeyFrame);
        if (t.fromStart >= 0)
            fromStart.push_back(t.fromStart);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StreamLog::init(false);
    int rounds = kDefaultRounds;
    QString mount = QStringLiteral("/h264longgop");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--mount"))
            mount = args[i + 1];
    }

    RtspTestServer rtsp(kPeerLifetimeSeconds);
    QString why;
    if (!rtsp.start(&why)) {
        out << "RTSP test peer: " << why << "\n";
        return 1;
    }
    RtspTap tap(rtsp.port());
    if (!tap.listen()) {
        out << "the tap does not listen\n";
        return 1;
    }
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1%2").arg(tap.port()).arg(mount);
    out << "first picture of " << mount << " over RTSP/TCP, " << rounds << " rounds\n";
    out.flush();

    Side sides[] = {{QStringLiteral("program"), {}, {}, {}},
                    {QStringLiteral("ffplay"), {}, {}, {}},
                    {QStringLiteral("ffplay -fflags nobuffer"), {}, {}, {}}};
    for (int round = 0; round < rounds; ++round) {
        sides[0].add(program(tap, url));
        sides[1].add(ffplay(tap, url, {}));
        sides[2].add(ffplay(tap, url, {"-fflags", "nobuffer"}));
    }

    using namespace BenchTools;
    const struct {
        const char *title;
        std::vector<double> Side::*values;
    } figures[] = {{"from the key frame's arrival to the picture", &Side::fromKeyFrame},
                   {"from the connection to the picture", &Side::fromConnect},
                   {"from opening (decoder or process start) to the picture", &Side::fromStart}};
    for (const auto &figure : figures) {
        out << figure.title << ", ms min / median / max:\n";
        for (const Side &side : sides)
            reportSpread(out, side.name, side.*figure.values, QStringLiteral("ms"), 0);
        out << QStringLiteral("  program/ffplay: %1, program/ffplay nobuffer: %2\n")
                   .arg(
                       ratioText(spread(sides[0].*figure.values), spread(sides[1].*figure.values)),
                       ratioText(spread(sides[0].*figure.values), spread(sides[2].*figure.values)));
    }
    out.flush();
    return 0;
}
