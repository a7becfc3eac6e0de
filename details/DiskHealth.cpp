#include "details/DiskHealth.h"

#include "archive/RecServer.h"

#include <QtGlobal>

namespace {

constexpr int kFaultLevel = 2;

DiskHealth *g_instance = nullptr; // GUI thread only

} // namespace

QString DiskHealth::Problem::tooltip() const
{
    const QString heading = level >= kFaultLevel ? DiskHealth::tr("Диск неисправен")
                                                 : DiskHealth::tr("Диск: внимание");
    return text.isEmpty() ? heading : heading + QLatin1Char('\n') + text;
}

DiskHealth::DiskHealth(DeviceStore *store, QObject *parent) : QObject(parent), store(store)
{
    g_instance = this;
}

DiskHealth::~DiskHealth()
{
    if (g_instance == this)
        g_instance = nullptr;
}

DiskHealth *DiskHealth::instance()
{
    return g_instance;
}

DiskHealth::Problem DiskHealth::forCamera(const QString &cameraId) const
{
    const int slash = cameraId.indexOf(QLatin1Char('/'));
    const QString deviceId = slash < 0 ? cameraId : cameraId.left(slash);
    Problem result = problems.value(deviceId);

    const RecServer *service = RecServer::instance();
    if (serverProblem.level > 0 && service && service->records(cameraId)) {
        result.level = qMax(result.level, serverProblem.level);
        result.text = result.text.isEmpty()
                          ? serverProblem.text
                          : result.text + QLatin1Char('\n') + serverProblem.text;
    }
    return result;
}

DiskHealth::Problem DiskHealth::forDevice(const QString &deviceId) const
{
    return problems.value(deviceId);
}

void DiskHealth::setDeviceProblemForTest(const QString &deviceId, const Problem &problem)
{
    const Problem before = problems.value(deviceId);
    if (problem.level <= 0)
        problems.remove(deviceId);
    else
        problems.insert(deviceId, problem);
    const Problem after = problems.value(deviceId);
    if (after.level != before.level || after.text != before.text)
        emit changed();
}
