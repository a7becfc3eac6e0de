#include "core/TerminationWatch.h"

#include <QSocketNotifier>

#include <unistd.h>

TerminationWatch::TerminationWatch(int fd, QObject *parent) : QObject(parent), fd(fd)
{
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationWatch::onWake);
}

void TerminationWatch::onWake()
{
    notifier->setEnabled(false);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    emit requested();
}
