#include "core/ObjectId.h"

#include <QUuid>

namespace {
constexpr int kObjectIdLength = 13;
}

QString newObjectId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(kObjectIdLength);
}
