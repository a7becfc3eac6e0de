// A camera's web pages as the audio search reads them: the references they
// hold become audio candidates and further pages. Whatever a page says,
// every address made from them stays on the camera's scheme, host and port,
// as both Qt and FFmpeg read the address, so the camera's credentials only
// ever go to the camera.

#include "fuzz/Fuzz.h"

#include "video/HttpAudio.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

const char *const kPages[] = {"/", "/sub/page.htm", "/a/b/", "/cgi-bin/view.cgi?page=1"};

void checkAddress(const QUrl &camera, const QString &pathAndQuery, const char *what)
{
    const QString address = HttpAudio::withPath(camera, pathAndQuery).toString(QUrl::FullyEncoded);
    const QString detail = QStringLiteral("%1 [%2] → %3").arg(QLatin1String(what), pathAndQuery, address);
    const QUrl qt(address, QUrl::StrictMode);
    FUZZ_ASSERT(qt.scheme() == camera.scheme() && qt.host() == camera.host() &&
                    qt.port() == camera.port() && qt.userInfo() == camera.userInfo(),
                detail);

    char proto[16], auth[256], host[256], path[1024];
    int port = -1;
    const QByteArray utf8 = address.toUtf8();
    av_url_split(proto, sizeof proto, auth, sizeof auth, host, sizeof host, &port, path,
                 sizeof path, utf8.constData());
    FUZZ_ASSERT(QString::fromUtf8(host) == camera.host() && port == camera.port() &&
                    QString::fromUtf8(auth) == camera.userInfo(QUrl::FullyEncoded),
                detail + QStringLiteral(" (FFmpeg: host %1 port %2)").arg(QString::fromUtf8(host)).arg(port));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    const QString page = QString::fromLatin1(kPages[data[0] % 4]);
    // As the search reads a page: Latin-1, up to the first zero byte.
    QByteArray bytes = Fuzz::bytes(data + 1, size - 1);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    const QString text = QString::fromLatin1(bytes);

    const QUrl camera(QStringLiteral("http://viewer:pa%40ss@192.168.1.64:8080/"));
    const HttpAudio::PageRefs refs = HttpAudio::scanPage(text, page, camera);
    FUZZ_ASSERT(refs.pages.size() <= 30, QString::number(refs.pages.size()));
    for (const QString &candidate : refs.candidates) {
        FUZZ_ASSERT(!candidate.isEmpty() && candidate.size() <= 199 &&
                        refs.candidates.count(candidate) == 1,
                    candidate);
        checkAddress(camera, candidate, "candidate");
    }
    for (const QString &next : refs.pages) {
        FUZZ_ASSERT(!next.isEmpty() && refs.pages.count(next) == 1, next);
        checkAddress(camera, next, "page");
    }
    return 0;
}
