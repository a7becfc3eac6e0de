#include "web/ListenFailure.h"

#include <QCoreApplication>
#include <QTcpServer>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ListenFailure", text);
}

} // namespace

namespace ListenFailure {

QString reason(const QTcpServer &listener, quint16 port)
{
    const QString number = QString::number(port);
    switch (listener.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return tr("порт %1 занят").arg(number);
    case QAbstractSocket::SocketAccessError:
        return tr("нет прав открыть порт %1").arg(number);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return tr("порт %1: адрес недоступен на этом компьютере").arg(number);
    case QAbstractSocket::SocketResourceError:
        return tr("порт %1: не хватает системных ресурсов").arg(number);
    default:
        // A rare cause keeps the system's own words.
        return tr("не удалось открыть порт %1 (%2)").arg(number, listener.errorString());
    }
}

} // namespace ListenFailure
