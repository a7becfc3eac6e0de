// The export job: its worker thread, progress throttle and the pure rules of
// the progress line, the compression plan and the encoder list.

#include "archive/ExportJob.h"

#include "archive/ExportRun.h"
#include "core/NumberText.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QTime>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>

namespace {

constexpr const char *kSoftwareEncoders[] = {"libx264", "libopenh264"};

constexpr qint64 kReportIntervalMs = 250;
constexpr double kMinElapsedSec = 0.001;
constexpr double kMinShownSpeed = 0.05;
constexpr double kMinShownRemainingSec = 1.0;
constexpr double kMaxFrameRate = 120;
// A file holding less than this share of its period is reported as short.
constexpr double kCoveredShare = 0.9;
constexpr double kMinPeriodSec = 1.0;
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr int kMinGop = 10;

bool offered(const char *name)
{
    return avcodec_find_encoder_by_name(name) != nullptr;
}

QString clockText(double seconds)
{
    return QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

ExportJob::ExportJob(const ExportRequest &request, QObject *parent)
    : QObject(parent), m_request(request)
{
}

ExportJob::~ExportJob()
{
    stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
    else
        abandon();
}

void ExportJob::claimOutput(const QSet<QString> &taken)
{
    if (m_thread.joinable())
        return;
    m_claimTried = true;
    m_target.claim(m_request.outPath, taken);
    m_request.outPath = m_target.path();
}

void ExportJob::abandon()
{
    if (!m_thread.joinable())
        m_target.remove();
}

void ExportJob::start()
{
    if (running.load() || m_thread.joinable())
        return;
    if (!m_claimTried)
        claimOutput({});
    running.store(true);
    stop.store(false);
    m_thread = std::thread([this] {
        QString message = run();
        // A file done is told where it is now, never by the name it was
        // claimed under: its folder may have been moved and the name given
        // to a link since.
        const FilePlace place = m_target.place();
        const QString now = message.isEmpty() ? place.pathNow() : QString();
        if (message.isEmpty() && now.isEmpty())
            message = lostText(place);
        // The partial file of a failure or a cancellation goes before anyone
        // hears of the end; a file this job did not create stays.
        if (!message.isEmpty())
            m_target.remove();
        else
            m_place = place;
        // Ended: nothing more is done to the file, and its folder is let go
        // (but for the place of a file done).
        m_target.release();
        running.store(false);
        const bool ok = message.isEmpty();
        const QString passed = ok ? now : message;
        QMetaObject::invokeMethod(
            this, [this, ok, passed] { emit finished(ok, passed); }, Qt::QueuedConnection);
    });
}

QString ExportJob::run()
{
    ExportRun run(*this);
    return run.exec();
}

bool ExportJob::reportDue(qint64 lastMs, qint64 nowMs, double fraction)
{
    return lastMs == 0 || nowMs - lastMs >= kReportIntervalMs || fraction >= 1.0;
}

void ExportJob::report(double fraction, const QString &info)
{
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    if (!reportDue(m_lastReportMs, now, fraction))
        return;
    m_lastReportMs = now;
    QMetaObject::invokeMethod(
        this, [this, fraction, info] { emit progress(fraction, info); }, Qt::QueuedConnection);
}

QString ExportJob::progressText(double position, double duration, double elapsedSec)
{
    QString text = tr("%1 из %2").arg(clockText(position), clockText(duration));
    const double speed = position / std::max(elapsedSec, kMinElapsedSec);
    if (speed > kMinShownSpeed) {
        text += tr(" · скорость ×%1").arg(NumberText::fixed(speed, 1));
        const double remaining = (duration - position) / speed;
        if (remaining > kMinShownRemainingSec)
            text += tr(" · осталось ~%1").arg(clockText(remaining));
    }
    return text;
}

QString ExportJob::lostText(const FilePlace &place)
{
    const QString made = QDir::toNativeSeparators(place.madePath());
    return place.folder() == FilePlace::Folder::Removed
               ? tr("Файл %1 не найден: его папку удалили").arg(made)
               : tr("Файл %1 не найден: его удалили или перенесли из папки").arg(made);
}

QString ExportJob::lengthText(double seconds)
{
    if (seconds < 1.0)
        return tr("меньше 1 с");
    const int whole = int(std::lround(seconds));
    if (whole < kSecondsPerMinute)
        return tr("%1 с").arg(whole);
    if (whole < kSecondsPerHour) {
        const int rest = whole % kSecondsPerMinute;
        return rest == 0 ? tr("%1 мин").arg(whole / kSecondsPerMinute)
                         : tr("%1 мин %2 с").arg(whole / kSecondsPerMinute).arg(rest);
    }
    const int minutes = whole % kSecondsPerHour / kSecondsPerMinute;
    return minutes == 0 ? tr("%1 ч").arg(whole / kSecondsPerHour)
                        : tr("%1 ч %2 мин").arg(whole / kSecondsPerHour).arg(minutes);
}

QString ExportJob::shortfallText(double written, double period)
{
    if (period <= kMinPeriodSec || written >= kCoveredShare * period)
        return QString();
    return tr("%1 из %2").arg(lengthText(written), lengthText(period));
}

ExportJob::VideoPlan ExportJob::plan(int quality, int sourceWidth, int sourceHeight, int sarNum,
                                     int sarDen, int rateNum, int rateDen)
{
    VideoPlan plan;
    int height = sourceHeight;
    switch (quality) {
    case 2:
        height = std::min(720, sourceHeight);
        plan.bitRate = sourceHeight > 720 || sourceHeight > 699 ? 800000 : 600000;
        break;
    case 3:
        height = std::min(480, sourceHeight);
        plan.bitRate = 350000;
        break;
    default: // 1, and 0 for a codec the container cannot hold
        plan.bitRate = sourceHeight > 1499  ? 6000000
                       : sourceHeight > 999 ? 3000000
                       : sourceHeight > 699 ? 1500000
                                            : 800000;
        break;
    }
    plan.height = height & ~1;
    const double sar = sarNum > 0 && sarDen > 0 ? double(sarNum) / sarDen : 1.0;
    plan.width = 2 * int(std::lround(double(plan.height) * sourceWidth * sar / sourceHeight / 2.0));
    if (rateNum <= 0 || rateDen <= 0 || double(rateNum) / rateDen > kMaxFrameRate) {
        rateNum = 25;
        rateDen = 1;
    }
    plan.rateNum = rateNum;
    plan.rateDen = rateDen;
    plan.maxRate = plan.bitRate * 3 / 2;
    plan.bufferSize = plan.bitRate * 2;
    plan.gop = std::max(kMinGop, int(2.0 * rateNum / rateDen));
    return plan;
}

QString ExportJob::noEncoderMessage(int sourceWidth, int sourceHeight, int width, int height,
                                    const QStringList &failures)
{
    const QString reasons = failures.isEmpty() ? tr("в сборке FFmpeg кодеров нет")
                                               : failures.join(QStringLiteral("; "));
    return tr("Не найден кодер H.264 для сжатия (%1×%2 → %3×%4; %5)")
        .arg(QString::number(sourceWidth), QString::number(sourceHeight), QString::number(width),
             QString::number(height), reasons);
}

QString ExportJob::encoderSummary()
{
    QStringList names;
    for (const char *name : kH264Encoders) {
        if (offered(name))
            names.append(QLatin1String(name));
    }
    return names.join(QStringLiteral(", "));
}

QString ExportJob::softwareEncoder()
{
    for (const char *name : kSoftwareEncoders) {
        if (offered(name))
            return QLatin1String(name);
    }
    return QString();
}
