#include "protocols/EverfocusPlayback.h"

#include <QCoreApplication>

namespace {

const QString kCodec = QStringLiteral("nut");
constexpr int kFps = 13;

} // namespace

Everfocus::Playback::Playback()
    : PendingSource(QCoreApplication::translate(
                        "", "EverFocus: воспроизведение архива ещё не входит в эту сборку"),
                    kCodec, kFps)
{
}
