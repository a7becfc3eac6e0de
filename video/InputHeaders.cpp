#include "video/InputHeaders.h"

#include <atomic>

namespace InputHeaders {
namespace {

std::atomic<Provider> g_provider{nullptr};

} // namespace

void install(Provider provider)
{
    g_provider.store(provider);
}

QByteArray forUrl(const QString &url)
{
    const Provider provider = g_provider.load();
    return provider ? provider(url) : QByteArray();
}

} // namespace InputHeaders
