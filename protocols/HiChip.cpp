#include "protocols/HiChip.h"

bool HiChip::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("hichip://"));
}
