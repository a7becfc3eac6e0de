#include "core/ProcessSetup.h"

#include "core/OpenFileLimit.h"

#include <csignal>

namespace ProcessSetup {

void prepare()
{
    raiseOpenFileLimit();
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace ProcessSetup
