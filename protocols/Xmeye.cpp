#include "protocols/Xmeye.h"

bool Xmeye::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("xmeye://"));
}
