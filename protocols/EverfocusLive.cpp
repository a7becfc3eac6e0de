#include "protocols/EverfocusLive.h"

#include <QCoreApplication>

namespace {

const QString kCodec = QStringLiteral("nut");
constexpr int kFps = 13;

} // namespace

Everfocus::Live::Live()
    : PendingSource(
          QCoreApplication::translate("", "EverFocus: живое видео ещё не входит в эту сборку"),
          kCodec, kFps)
{
}
