// TRASSIR SDK and ЕЦХД API answers: JSON (with the SDK's block comments),
// TRASSIR timelines, ЕЦХД camera lists and archive ranges. Camera ids are
// never empty and a channel maps to one of them or to none; timeline runs and
// ranges clipped to a day stay inside the day, in order, without overlap of
// runs.

#include "fuzz/Fuzz.h"

#include "protocols/EchdApi.h"
#include "protocols/Trassir.h"
#include "protocols/TrassirSdk.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(bytes));

    const QJsonDocument sdk = Trassir::Sdk::parseJson(bytes);
    Trassir::Sdk::okResult(sdk.object());
    FUZZ_ASSERT(!Trassir::Sdk::sdkError(sdk.object(), QStringLiteral("ошибка")).isEmpty(),
                QStringLiteral("an SDK error without text"));

    const QVector<QPair<int, int>> runs = Trassir::decodeTimeline(QString::fromUtf8(bytes));
    for (int i = 0; i < runs.size(); ++i) {
        FUZZ_ASSERT(runs[i].first >= 0 && runs[i].first < runs[i].second,
                    QStringLiteral("run %1..%2").arg(runs[i].first).arg(runs[i].second));
        FUZZ_ASSERT(i == 0 || runs[i - 1].second < runs[i].first,
                    QStringLiteral("runs touch or overlap"));
    }

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QVector<Echd::Camera> cameras = Echd::Api::parseCameras(document);
    QStringList ids;
    for (const Echd::Camera &camera : cameras) {
        FUZZ_ASSERT(!camera.id.isEmpty(), QStringLiteral("a camera without id"));
        ids.append(camera.id);
    }
    for (int channel = -1; channel <= cameras.size() + 1; ++channel) {
        const QString id = Echd::Api::idForChannel(cameras, channel);
        FUZZ_ASSERT(id.isEmpty() || ids.contains(id), QStringLiteral("channel %1").arg(channel));
    }
    if (!cameras.isEmpty())
        FUZZ_ASSERT(!Echd::Api::idForChannel(cameras, 1).isEmpty() ||
                        !Echd::Api::idForChannel(cameras, cameras.first().channel).isEmpty(),
                    QStringLiteral("the first camera has no channel"));

    const QDate day(2026, 3, 29); // a day of 23 hours where the clocks change
    const QDateTime dayStart(day, QTime(0, 0), Qt::LocalTime);
    const QDateTime dayEnd = dayStart.addDays(1);
    const auto ranges = Echd::Api::clipToDay(document, day);
    for (int i = 0; i < ranges.size(); ++i) {
        FUZZ_ASSERT(dayStart <= ranges[i].first && ranges[i].first < ranges[i].second &&
                        ranges[i].second <= dayEnd,
                    QStringLiteral("a range outside the day or empty"));
        FUZZ_ASSERT(i == 0 || !(ranges[i] < ranges[i - 1]), QStringLiteral("ranges out of order"));
    }
    return 0;
}
