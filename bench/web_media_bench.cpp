// Browser video cost: 1, 8 and 16 H.264 1080p streams re-muxed to fragmented
// MP4 by the web server and read by loopback HTTP readers, beside the ffmpeg
// tool doing the same re-mux (-c copy, fragment per frame) into pipes; the
// muxing time per frame (the latency the sink adds before the 20 ms pump);
// one still picture against ffmpeg's scale filter.
//
// web_media_bench [--seconds S] [--counts 1,8,16]

#include "bench/BenchTools.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "fakes/MediaFixture.h"
#include "web/FrameJpeg.h"
#include "web/MuxState.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kFps = 25;
constexpr int kFrameRuns = 20;
const QStringList kMovFlags = {"-movflags", "+empty_moov+default_base_moof+frag_every_frame"};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// N streams through the web server to N loopback readers for the given time.
void serverRun(QTextStream &out, const QString &dir, const QString &clip, int count, int seconds)
{
    DeviceStore store;
    DeviceStore::User user = Auth::makeUser(QStringLiteral("bench"), QStringLiteral("admin"),
                                            QStringLiteral("bench"));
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
    QTcpServer *probe = server.findChild<QTcpServer *>();
    const quint16 port = probe ? probe->serverPort() : 0;
    const QString token = WebSessions::newToken();
    WebSessions::Session session;
    session.user = user.name;
    session.role = user.role;
    session.hash = user.hash;
    session.expires = QDateTime::currentMSecsSinceEpoch() + 3600000;
    server.logins.sessions.insert(token, session);

    qint64 bytes = 0;
    std::vector<std::unique_ptr<QTcpSocket>> readers;
    for (const QString &cam : cams) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        QObject::connect(s, &QTcpSocket::readyRead, [s, &bytes] { bytes += s->readAll().size(); });
        s->connectToHost(QHostAddress::LocalHost, port);
        s->write("GET /api/live?cam=" + cam.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Cookie: orv_session=" + token.toLatin1() + "\r\n\r\n");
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
        p->start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-re", "-i", clip, "-c", "copy",
                                                       "-f", "mp4"} +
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int seconds = 10;
    QList<int> counts = {1, 8, 16};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = args.at(i + 1).toInt();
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
    return 0;
}
