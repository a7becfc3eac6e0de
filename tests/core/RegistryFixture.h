#pragma once

#include "common/FileBytes.h"
#include "common/PlainProtector.h"
#include "core/DeviceStore.h"
#include "core/KeyProtector.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// The registry file's scene: a fresh configuration folder per test function,
// with the local key read anew as at a program start. The test classes of the
// registry file derive from it and forward their init slots to it.
class RegistryFixture {
protected:
    static void setUpSuite();
    void setUp();
    void tearDown();

    // As if the program started again: the local key is read from its file anew.
    static void newRun(std::unique_ptr<KeyProtector> protector = std::make_unique<PlainProtector>());
    static void startLog();
    QString logText() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QJsonObject securityOf(const QJsonObject &root);
QString sealOf(const QJsonObject &root);
QVariant setting(const QString &key);
DeviceStore::User makeUser(const QString &name, const QString &role);
// A registry with security on and one administrator, saved once.
void saveSealedRegistry();
// The fake opener of the seal table: "S:" + text opens to the text.
QString fakeOpen(const QString &value, bool *ok);
QString fakeSeal(const QJsonObject &section);
