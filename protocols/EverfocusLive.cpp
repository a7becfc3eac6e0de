#include "protocols/EverfocusLive.h"

#include "protocols/EverfocusHub.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

constexpr int kMaxChannel = 32;

} // namespace

Everfocus::Live::Live() = default;

Everfocus::Live::~Live()
{
    if (m_hub)
        m_hub->remove(this, m_channel);
}

bool Everfocus::Live::start(const QString &url, std::atomic<bool> *stopFlag, QString *error)
{
    stop = stopFlag;
    m_channel = QUrl(url).path().section(QLatin1Char('/'), -1).toInt();
    if (m_channel < 1 || m_channel > kMaxChannel) {
        if (error)
            *error = QCoreApplication::translate("Everfocus", "EverFocus: канал %1 вне 1–32")
                         .arg(m_channel);
        return false;
    }
    m_hub = Hub::subscribe(url, this, m_channel);
    return true;
}
