#pragma once

#include "core/KeyProtector.h"

#include <QByteArray>

// Keeps the local key in its file as it is, so tests never reach a secret
// service of the machine. Install with Crypto::resetLocalKeyForTests.
class PlainProtector : public KeyProtector {
public:
    QByteArray wrap(const QByteArray &key) override { return key; }
    Unwrap unwrap(const QByteArray &blob, QByteArray *key) override
    {
        *key = blob;
        return Unwrap::Ok;
    }
};

// A secret store that does not answer: no local key this run, and the key
// file is left as it is.
class AbsentProtector : public KeyProtector {
public:
    QByteArray wrap(const QByteArray &) override { return QByteArray(); }
    Unwrap unwrap(const QByteArray &, QByteArray *) override { return Unwrap::Unavailable; }
};
