#include "protocols/HiChipPlayback.h"

#include <QCoreApplication>

namespace {

const QString kCodec = QStringLiteral("nut");
constexpr int kFps = 25;

} // namespace

HiChip::Playback::Playback()
    : PendingSource(QCoreApplication::translate(
                        "", "CamHi: воспроизведение архива ещё не входит в эту сборку"),
                    kCodec, kFps)
{
}
