#include "protocols/FrameSource.h"

#include "protocols/Everfocus.h"
#include "protocols/EverfocusLive.h"
#include "protocols/EverfocusPlayback.h"
#include "protocols/HiChip.h"
#include "protocols/HiChipPlayback.h"
#include "protocols/Xmeye.h"
#include "protocols/XmeyePlayback.h"

#include <mutex>

namespace {

const QString kTitleHiChip = QStringLiteral("CamHi");
const QString kTitleEverfocus = QStringLiteral("EverFocus");
const QString kTitleXmeye = QStringLiteral("XMeye");

std::mutex g_factoryMutex;
FrameSource::Factory g_testFactory;

FrameSource::Factory testFactory()
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_testFactory;
}

} // namespace

FrameSource::~FrameSource() = default;

QString FrameSource::lastError() const
{
    return QString();
}

QSize FrameSource::frameSize() const
{
    return QSize(-1, -1);
}

bool FrameSource::isPseudo(const QString &url)
{
    return Xmeye::isPseudo(url) || HiChip::isPseudo(url) || Everfocus::isPseudo(url);
}

bool FrameSource::isLive(const QString &url)
{
    return Everfocus::isLivePseudo(url);
}

QString FrameSource::title(const QString &url)
{
    if (HiChip::isPseudo(url))
        return kTitleHiChip;
    if (Everfocus::isPseudo(url))
        return kTitleEverfocus;
    return kTitleXmeye;
}

std::unique_ptr<FrameSource> FrameSource::create(const QString &url)
{
    if (const Factory factory = testFactory()) {
        if (std::unique_ptr<FrameSource> source = factory(url))
            return source;
    }
    if (Xmeye::isPseudo(url))
        return std::make_unique<Xmeye::Playback>();
    if (HiChip::isPseudo(url))
        return std::make_unique<HiChip::Playback>();
    if (Everfocus::isLivePseudo(url))
        return std::make_unique<Everfocus::Live>();
    if (Everfocus::isPseudo(url))
        return std::make_unique<Everfocus::Playback>();
    return nullptr;
}

int FrameSource::readCb(void *opaque, uint8_t *buffer, int size)
{
    auto *source = static_cast<FrameSource *>(opaque);
    return source->read(buffer, size, source->stop);
}

void FrameSource::setFactoryForTest(Factory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_testFactory = std::move(factory);
}
