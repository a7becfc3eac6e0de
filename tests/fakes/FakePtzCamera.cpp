#include "fakes/FakePtzCamera.h"

namespace {

const QString kOnvifUser = QStringLiteral("admin");
const QString kOnvifPassword = QStringLiteral("ov-Pass1");
const QString kStart = QStringLiteral("start");
const QString kStop = QStringLiteral("stop");

} // namespace

FakePtzCamera::FakePtzCamera(Backend backend) : m_backend(backend)
{
    switch (backend) {
    case Dahua:
        m_dahua = std::make_unique<FakeDahuaDevice>();
        break;
    case Hikvision:
        m_hikvision = std::make_unique<FakeHikvisionDevice>();
        break;
    case Onvif: {
        m_onvif = std::make_unique<FakeOnvifDevice>();
        m_onvif->setCredentials(kOnvifUser, kOnvifPassword);
        m_onvif->setPtzService(true);
        FakeOnvifDevice::Profile profile{QStringLiteral("main"), QStringLiteral("V1"), 640, 360,
                                         QString()};
        profile.ptz = true;
        m_onvif->setProfiles({profile});
        break;
    }
    }
}

bool FakePtzCamera::listen()
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    switch (m_backend) {
    case Dahua:
        return m_dahua->listen(loopback);
    case Hikvision:
        return m_hikvision->listen(loopback);
    default:
        return m_onvif->listen(loopback);
    }
}

FakeHttpServer &FakePtzCamera::http()
{
    switch (m_backend) {
    case Dahua:
        return m_dahua->http();
    case Hikvision:
        return m_hikvision->http();
    default:
        return m_onvif->http();
    }
}

DeviceInfo FakePtzCamera::device(const QString &id)
{
    DeviceInfo d;
    d.id = id;
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = http().port();
    d.channels = 1;
    switch (m_backend) {
    case Dahua:
        d.vendor = QStringLiteral("dahua");
        d.user = QLatin1String(FakeDahuaDevice::kUser);
        d.password = QLatin1String(FakeDahuaDevice::kPassword);
        break;
    case Hikvision:
        d.vendor = QStringLiteral("hikvision");
        d.user = QLatin1String(FakeHikvisionDevice::kUser);
        d.password = QLatin1String(FakeHikvisionDevice::kPassword);
        break;
    default:
        d.vendor = QStringLiteral("onvif");
        d.user = kOnvifUser;
        d.password = kOnvifPassword;
        break;
    }
    return d;
}

QStringList FakePtzCamera::moves()
{
    QStringList moves;
    switch (m_backend) {
    case Dahua:
        for (const QString &line : m_dahua->ptzLog()) {
            const QStringList words = line.split(QLatin1Char(' '));
            const QString code = words.value(1);
            if (words.first() == kStop)
                moves.append(kStop);
            else if (words.first() == kStart && !code.isEmpty() &&
                     code != QLatin1String("GotoPreset") && code != QLatin1String("SetPreset") &&
                     !code.startsWith(QLatin1String("Focus")))
                moves.append(kStart);
        }
        break;
    case Hikvision:
        for (const QString &velocities : m_hikvision->continuousLog())
            moves.append(velocities == QLatin1String("0 0 0") ? kStop : kStart);
        break;
    default:
        for (const QString &operation : m_onvif->operations()) {
            if (operation == QLatin1String("ContinuousMove"))
                moves.append(kStart);
            else if (operation == QLatin1String("Stop"))
                moves.append(kStop);
        }
        break;
    }
    return moves;
}

void FakePtzCamera::setMoveDelay(int ms)
{
    switch (m_backend) {
    case Dahua:
        m_dahua->ptzStartDelayMs = ms;
        break;
    case Hikvision:
        m_hikvision->ptzMoveDelayMs = ms;
        break;
    default:
        m_onvif->script(QStringLiteral("ContinuousMove"), {0, QByteArray(), ms});
        break;
    }
}
