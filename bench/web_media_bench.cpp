// Browser video cost: 1, 8 and 16 H.264 1080p streams re-muxed to fragmented
// MP4 by the web server and read by loopback HTTP readers, beside the ffmpeg
// tool doing the same re-mux (-c copy, fragment per frame) into pipes; the
// muxing time per frame (the latency the sink adds before the 20 ms pump);
// one still picture against ffmpeg's scale filter; and how soon a browser's
// request for a live RTSP camera nobody watches yet gets its first fMP4
// fragment (a "moof"), against ffmpeg with the same muxer flags reading the
// same camera: the RTSP test peer's /h264longgop, which starts each client
// at a key frame and sends the next one 10 s later, behind an RtspTap that
// times the connection and the key frame's arrival. Rounds interleave the
// two; min / median / max and the ratio of the medians.
//
// web_media_bench [--seconds S] [--counts 1,8,16] [--rounds N]

#include "bench/BenchTools.h"
#include "bench/RtspTap.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "fakes/MediaFixture.h"
#include "fakes/RtspTestServer.h"
#include "web/FrameJpeg.h"
#include "web/MuxState.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kFps = 25;
constexpr int kFrameRuns = 20;
constexpr int kDefaultRounds = 5;
constexpr int kFragmentTimeoutMs = 30000;
constexpr int kPollMs = 1;
constexpr int kPeerLifetimeSeconds = 3600;
constexpr int kSessionMs = 3600000;
constexpr int kWindDownMs = 500;
const QStringList kMovFlags = {"-movflags", "+empty_moov+default_base_moof+frag_every_frame"};
const QByteArray kFragmentBox("moof");

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

quint16 serverPort(WebServer &server)
{
    QTcpServer *listener = server.findChild<QTcpServer *>();
    return listener ? listener->serverPort() : 0;
}

// A session of user's, as a login makes it; returns its token.
QString logIn(WebServer &server, const DeviceStore::User &user)
{
    const QString token = WebSessions::newToken();
    WebSessions::Session session;
    session.user = user.name;
    session.role = user.role;
    session.hash = user.hash;
    session.expires = QDateTime::currentMSecsSinceEpoch() + kSessionMs;
    server.logins.sessions.insert(token, session);
    return token;
}

QByteArray liveRequest(const QString &cam, const QString &token)
{
    return "GET /api/live?cam=" + cam.toLatin1() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Cookie: orv_session=" +
           token.toLatin1() + "\r\n\r\n";
}

// N streams through the web server to N loopback readers for the given time.
void serverRun(QTextStream &out, const QString &dir, const QString &clip, int count, int seconds)
{
    DeviceStore store;
    DeviceStore::User user =
        Auth::makeUser(QStringLiteral("bench"), QStringLiteral("admin"), QStringLiteral("bench"));
    store.users.append(user);
    QStringList cams;
    for (int i = 0; i < count; ++i) {
        const QString copy = QStringLiteral("%1/c%2.mkv").arg(dir).arg(i); // one decoder each
        QFile::remove(copy);
        QFile::link(clip, copy);
        DeviceInfo d;
        d.name = QStringLiteral("bench %1").arg(i);
        d.vendor = QStringLiteral("custom");
        d.host = QStringLiteral("127.0.0.1");
        d.customMain = copy;
        d.channels = 1;
        cams.append(store.addDevice(d) + QStringLiteral("/1"));
    }
    WebServer server(&store);
    if (!server.start(0, nullptr)) {
        out << "web server did not start\n";
        return;
    }
    const quint16 port = serverPort(server);
    const QString token = logIn(server, user);

    qint64 bytes = 0;
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    for (const QString &cam : cams) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::readyRead, [s, &bytes] { bytes += s->readAll().size(); });
        s->connectToHost(QHostAddress::LocalHost, port);
        s->write(liveRequest(cam, token));
        readers.push_back(std::move(socket));
    }
    spin(2000); // connect and reach the first key frame
    const qint64 startBytes = bytes;
    const double cpu0 = BenchTools::cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    spin(seconds * 1000);
    const double cpu = BenchTools::cpuSeconds(RUSAGE_SELF) - cpu0;
    const double secs = wall.elapsed() / 1000.0;
    BenchTools::report(out, QStringLiteral("web server, %1 streams").arg(count), bytes - startBytes,
                       secs, cpu);
    out << QStringLiteral("%1  per stream: %2 % CPU (demux, re-mux, socket, reader)\n")
               .arg(QString(), 24)
               .arg(100.0 * cpu / secs / count, 0, 'f', 2);
    readers.clear();
    server.stop();
}

// The same count of ffmpeg re-muxes into pipes read here.
void ffmpegRun(QTextStream &out, const QString &clip, int count, int seconds)
{
    qint64 bytes = 0;
    std::vector<std::unique_ptr<QProcess>> tools;
    const double cpu0 = BenchTools::cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        QProcess *p = process.get();
        QObject::connect(p, &QProcess::readyReadStandardOutput,
                         [p, &bytes] { bytes += p->readAllStandardOutput().size(); });
        p->start(QStringLiteral("ffmpeg"),
                 QStringList{"-v", "error", "-re", "-i", clip, "-c", "copy", "-f", "mp4"} +
                     kMovFlags + QStringList{"pipe:1"});
        tools.push_back(std::move(process));
    }
    spin(seconds * 1000);
    for (auto &p : tools) {
        p->kill();
        p->waitForFinished();
    }
    const double cpu = BenchTools::cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    const double secs = wall.elapsed() / 1000.0;
    BenchTools::report(out, QStringLiteral("ffmpeg -c copy, %1").arg(count), bytes, secs, cpu);
    out << QStringLiteral("%1  per stream: %2 % CPU\n")
               .arg(QString(), 24)
               .arg(100.0 * cpu / secs / count, 0, 'f', 2);
}

// Every packet of the clip through one MuxState, timing each sink call with
// the drain the pump does; and the first picture, decoded.
void muxAndFrame(QTextStream &out, const QString &clip, const QString &dir)
{
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(clip).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0) {
        out << "cannot read the clip\n";
        return;
    }
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder(input->streams[video]->codecpar->codec_id);
    AVCodecContext *decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[video]->codecpar);
    avcodec_open2(decoder, codec, nullptr);
    AVFrame *picture = av_frame_alloc();
    bool havePicture = false;

    MuxState state(8388608);
    AVPacket *packet = av_packet_alloc();
    QElapsedTimer timer;
    qint64 totalNs = 0;
    qint64 maxNs = 0;
    int frames = 0;
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video) {
            timer.start();
            state.sink(input, packet, video, 1);
            state.take();
            const qint64 ns = timer.nsecsElapsed();
            totalNs += ns;
            maxNs = qMax(maxNs, ns);
            ++frames;
            if (!havePicture && avcodec_send_packet(decoder, packet) >= 0)
                havePicture = avcodec_receive_frame(decoder, picture) >= 0;
        }
        av_packet_unref(packet);
    }
    if (!havePicture) { // the decoder holds frames back until it is drained
        avcodec_send_packet(decoder, nullptr);
        havePicture = avcodec_receive_frame(decoder, picture) >= 0;
    }
    out << QStringLiteral("re-mux per 1080p frame: mean %1 us, max %2 us over %3 frames "
                          "(the pump adds up to 20 ms)\n")
               .arg(totalNs / 1000.0 / qMax(frames, 1), 0, 'f', 1)
               .arg(maxNs / 1000.0, 0, 'f', 1)
               .arg(frames);

    if (havePicture) {
        timer.start();
        QByteArray jpeg;
        for (int i = 0; i < kFrameRuns; ++i)
            jpeg = FrameJpeg::encode(picture);
        out << QStringLiteral("/api/frame picture 1920x1080 -> 1280x720 JPEG: %1 ms, %2 KB\n")
                   .arg(timer.elapsed() / double(kFrameRuns), 0, 'f', 1)
                   .arg(jpeg.size() / 1024.0, 0, 'f', 1);
    }
    const QString jpegPath = dir + QStringLiteral("/ffmpeg.jpg");
    const double cpu0 = BenchTools::cpuSeconds(RUSAGE_CHILDREN);
    timer.start();
    BenchTools::run(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", clip, "-frames:v", "1",
                                               "-vf", "scale=1280:-2", jpegPath});
    out << QStringLiteral("ffmpeg -frames:v 1 -vf scale=1280:-2: %1 ms wall, %2 ms CPU, %3 KB "
                          "(process start and decoding included)\n")
               .arg(timer.elapsed())
               .arg((BenchTools::cpuSeconds(RUSAGE_CHILDREN) - cpu0) * 1000.0, 0, 'f', 0)
               .arg(QFileInfo(jpegPath).size() / 1024.0, 0, 'f', 1);

    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
}

// When, on the tap's clock, a side got its first fragment, and what it is
// timed from (the request, or the process start); -1 when it did not come.
struct Fragment {
    qint64 startMs = -1;
    qint64 atMs = -1;
};

void waitForFragment(const Fragment &f, const std::function<bool()> &alive)
{
    QElapsedTimer waited;
    waited.start();
    while (f.atMs < 0 && waited.elapsed() < kFragmentTimeoutMs && alive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
}

Fragment serverFragment(const RtspTap &tap, quint16 port, const QString &cam, const QString &token)
{
    Fragment f;
    QTcpSocket reader;
    QByteArray seen;
    QObject::connect(&reader, &QTcpSocket::readyRead, [&] {
        seen += reader.readAll();
        if (f.atMs < 0 && seen.contains(kFragmentBox))
            f.atMs = tap.now();
    });
    f.startMs = tap.now();
    reader.connectToHost(QHostAddress::LocalHost, port);
    reader.write(liveRequest(cam, token));
    waitForFragment(f, [&] { return reader.state() != QAbstractSocket::UnconnectedState; });
    reader.abort();
    return f;
}

Fragment ffmpegFragment(const RtspTap &tap, const QString &url)
{
    Fragment f;
    QProcess ffmpeg;
    QByteArray seen;
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardOutput, [&] {
        seen += ffmpeg.readAllStandardOutput();
        if (f.atMs < 0 && seen.contains(kFragmentBox))
            f.atMs = tap.now();
    });
    f.startMs = tap.now();
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-v", "error", "-nostdin", "-rtsp_transport", "tcp", "-i", url, "-c",
                             "copy", "-f", "mp4"} +
                     kMovFlags + QStringList{"pipe:1"});
    waitForFragment(f, [&] { return ffmpeg.state() != QProcess::NotRunning; });
    ffmpeg.kill();
    ffmpeg.waitForFinished();
    return f;
}

struct FragmentSide {
    QString name;
    std::vector<double> fromKeyFrame, fromConnect, fromStart;
    void add(const RtspTap &tap, const Fragment &f)
    {
        if (f.atMs < 0)
            return;
        fromStart.push_back(double(f.atMs - f.startMs));
        if (tap.connectedMs() >= 0)
            fromConnect.push_back(double(f.atMs - tap.connectedMs()));
        if (tap.keyFrameMs() >= 0)
            fromKeyFrame.push_back(double(f.atMs - tap.keyFrameMs()));
    }
};

void firstFragmentRun(QTextStream &out, int rounds)
{
    RtspTestServer rtsp(kPeerLifetimeSeconds);
    QString why;
    if (!rtsp.start(&why)) {
        out << "first fragment: no RTSP test peer: " << why << "\n";
        return;
    }
    RtspTap tap(rtsp.port());
    if (!tap.listen()) {
        out << "first fragment: the tap does not listen\n";
        return;
    }
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/h264longgop").arg(tap.port());
    DeviceStore store;
    const DeviceStore::User user =
        Auth::makeUser(QStringLiteral("bench"), QStringLiteral("admin"), QStringLiteral("bench"));
    store.users.append(user);
    DeviceInfo d;
    d.name = QStringLiteral("live camera");
    d.vendor = QStringLiteral("custom");
    d.host = QStringLiteral("127.0.0.1");
    d.customMain = url;
    d.channels = 1;
    const QString cam = store.addDevice(d) + QStringLiteral("/1");
    WebServer server(&store);
    if (!server.start(0, nullptr)) {
        out << "first fragment: web server did not start\n";
        return;
    }
    const quint16 port = serverPort(server);
    const QString token = logIn(server, user);

    FragmentSide sides[] = {{QStringLiteral("web server /api/live"), {}, {}, {}},
                            {QStringLiteral("ffmpeg -c copy -f mp4"), {}, {}, {}}};
    for (int round = 0; round < rounds; ++round) {
        sides[0].add(tap, serverFragment(tap, port, cam, token));
        spin(kWindDownMs); // the released decoder winds down
        sides[1].add(tap, ffmpegFragment(tap, url));
    }
    server.stop();

    using namespace BenchTools;
    out << "first fMP4 fragment of a live RTSP camera (" << rounds << " rounds):\n";
    const struct {
        const char *title;
        std::vector<double> FragmentSide::*values;
    } figures[] = {
        {"from the key frame's arrival", &FragmentSide::fromKeyFrame},
        {"from the connection to the camera", &FragmentSide::fromConnect},
        {"from the request (web) or the process start (ffmpeg)", &FragmentSide::fromStart}};
    for (const auto &figure : figures) {
        out << " " << figure.title << ", ms min / median / max:\n";
        for (const FragmentSide &side : sides)
            reportSpread(out, side.name, side.*figure.values, QStringLiteral("ms"), 0);
        out << QStringLiteral("  web server/ffmpeg: %1\n")
                   .arg(
                       ratioText(spread(sides[0].*figure.values), spread(sides[1].*figure.values)));
    }
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int seconds = 10;
    QList<int> counts = {1, 8, 16};
    int rounds = kDefaultRounds;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--counts")) {
            counts.clear();
            for (const QString &n : args.at(i + 1).split(QLatin1Char(',')))
                counts.append(n.toInt());
        }
    }
    QTemporaryDir dir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings().setValue(QStringLiteral("web/https"), false);
    // Local files play once at their own pace, as a camera would send them.
    qputenv("VISTORA_FILE_REALTIME", "1");

    const QString clip = dir.filePath(QStringLiteral("clip.mkv"));
    MediaFixture::Clip spec;
    spec.source = QStringLiteral("testsrc2");
    spec.size = QStringLiteral("1920x1080");
    spec.rate = kFps;
    spec.keyInterval = 2 * kFps;
    spec.seconds = seconds + 5;
    QString why;
    out << "making a " << spec.seconds << " s H.264 1080p clip...\n";
    out.flush();
    if (!MediaFixture::writeClip(clip, QStringLiteral("matroska"), spec, &why)) {
        out << why << "\n";
        return 1;
    }
    for (int count : counts) {
        serverRun(out, dir.path(), clip, count, seconds);
        ffmpegRun(out, clip, count, seconds);
    }
    muxAndFrame(out, clip, dir.path());
    firstFragmentRun(out, rounds);
    return 0;
}
