#pragma once

#include <QTcpServer>

// A listener that hands each accepted connection over as its bare
// descriptor, for a socket class other than QTcpSocket to take; no
// connection waits in the pending queue. GUI thread only.
class DescriptorListener : public QTcpServer {
    Q_OBJECT

public:
    explicit DescriptorListener(QObject *parent = nullptr) : QTcpServer(parent) {}

signals:
    // The receiver owns the descriptor from here on.
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit accepted(descriptor); }
};
