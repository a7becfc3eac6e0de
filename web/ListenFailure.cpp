#include "web/ListenFailure.h"

#include <QCoreApplication>
#include <QTcpServer>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ListenFailure", text);
}

// The reason with the port named in the words given ("порт 8088").
QString reasonFor(const QTcpServer &listener, const QString &port)
{
    switch (listener.serverError()) {
    case QAbstractSocket::AddressInUseError:
        return tr("%1 занят").arg(port);
    case QAbstractSocket::SocketAccessError:
        return tr("нет прав открыть %1").arg(port);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return tr("%1: адрес недоступен на этом компьютере").arg(port);
    case QAbstractSocket::SocketResourceError:
        return tr("%1: не хватает системных ресурсов").arg(port);
    default:
        // A rare cause keeps the system's own words.
        return tr("не удалось открыть %1 (%2)").arg(port, listener.errorString());
    }
}

} // namespace

namespace ListenFailure {

QString reason(const QTcpServer &listener, quint16 port)
{
    return reasonFor(listener, tr("порт %1").arg(port));
}

QString innerReason(const QTcpServer &listener)
{
    return reasonFor(listener, tr("внутренний порт HTTPS на 127.0.0.1"));
}

} // namespace ListenFailure
