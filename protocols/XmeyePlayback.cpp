#include "protocols/XmeyePlayback.h"

#include <QCoreApplication>

namespace {

const QString kCodec = QStringLiteral("h264");
constexpr int kFps = 25;

} // namespace

Xmeye::Playback::Playback()
    : PendingSource(QCoreApplication::translate(
                        "", "XMeye: воспроизведение архива ещё не входит в эту сборку"),
                    kCodec, kFps)
{
}
