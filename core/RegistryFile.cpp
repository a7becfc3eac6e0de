#include "core/RegistryFile.h"

#include "core/ChannelRange.h"
#include "core/Crypto.h"
#include "core/KeptFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

const QString kDamagedSuffix = QStringLiteral(".bad-");
const QString kDamagedStampFormat = QStringLiteral("yyyyMMdd-HHmmss");
// Two damaged loads within one second must not overwrite the first copy.
constexpr int kMaxDamagedCopyAttempts = 100;

QJsonArray stringArray(const QStringList &list)
{
    QJsonArray array;
    for (const QString &text : list)
        array.append(text);
    return array;
}

QStringList stringList(const QJsonObject &object, const QString &key)
{
    QStringList list;
    const QJsonArray array = object.value(key).toArray();
    for (const QJsonValue &value : array)
        list.append(value.toString());
    return list;
}

QJsonObject channelMap(const QMap<int, QString> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(QString::number(it.key()), it.value());
    return object;
}

// A key that is not a decimal number reads as channel 0.
QMap<int, QString> readChannelMap(const QJsonObject &object, bool skipBlank)
{
    QMap<int, QString> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString value = it.value().toString();
        if (skipBlank && value.trimmed().isEmpty())
            continue;
        map.insert(it.key().toInt(), value);
    }
    return map;
}

// Whole numbers that fit an int; anything else is not a number here.
bool wholeNumber(const QJsonValue &value, int *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    *out = int(number);
    return true;
}

QString damagedCopyName(const QString &path)
{
    const QString base =
        path + kDamagedSuffix + QDateTime::currentDateTime().toString(kDamagedStampFormat);
    if (!QFile::exists(base))
        return base;
    for (int n = 2; n < kMaxDamagedCopyAttempts; ++n) {
        const QString name = base + QLatin1Char('-') + QString::number(n);
        if (!QFile::exists(name))
            return name;
    }
    return QString();
}

// The older form of a stored password is a per-byte scramble whose key
// bytes are not known to this program, so such values cannot be opened.
bool openLegacyPassword(const QString &value, QString *password)
{
    Q_UNUSED(value)
    password->clear();
    return false;
}

} // namespace

RegistryFile::Content RegistryFile::read(const QString &path)
{
    Content content;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        content.error = file.errorString();
        return content;
    }
    content.opened = true;
    const QByteArray bytes = file.readAll();
    file.close();

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) {
        content.root = document.object();
        return content;
    }
    if (bytes.isEmpty())
        return content;

    // Keep the damaged content before the next save replaces it.
    content.damaged = true;
    const QString copy = damagedCopyName(path);
    if (copy.isEmpty()) {
        content.error = QStringLiteral("нет свободного имени для копии");
        return content;
    }
    content.error = KeptFile::save(copy, bytes, KeptFile::Access::OwnerOnly);
    if (content.error.isEmpty())
        content.damagedCopy = copy;
    return content;
}

QString RegistryFile::write(const QString &path, const QJsonObject &root)
{
    // Password hashes, sealed sections and protected camera passwords.
    return KeptFile::save(path, QJsonDocument(root).toJson(QJsonDocument::Indented),
                          KeptFile::Access::OwnerOnly);
}

QJsonObject RegistryFile::groupToJson(const GroupInfo &group)
{
    return QJsonObject{
        {QStringLiteral("id"), group.id},
        {QStringLiteral("name"), group.name},
        {QStringLiteral("parent"), group.parent},
    };
}

GroupInfo RegistryFile::groupFromJson(const QJsonObject &object)
{
    GroupInfo group;
    group.id = stringValue(object, QStringLiteral("id"));
    group.name = stringValue(object, QStringLiteral("name"));
    group.parent = stringValue(object, QStringLiteral("parent"));
    return group;
}

QJsonObject RegistryFile::deviceToJson(const DeviceInfo &device)
{
    QJsonArray uris;
    for (const StreamUris &entry : device.onvifUris)
        uris.append(
            QJsonObject{{QStringLiteral("main"), entry.main}, {QStringLiteral("sub"), entry.sub}});
    return QJsonObject{
        {QStringLiteral("id"), device.id},
        {QStringLiteral("name"), device.name},
        {QStringLiteral("vendor"), device.vendor},
        {QStringLiteral("type"), device.type},
        {QStringLiteral("host"), device.host},
        {QStringLiteral("port"), device.port},
        {QStringLiteral("rtspPort"), device.rtspPort},
        {QStringLiteral("httpPort"), device.httpPort},
        {QStringLiteral("user"), device.user},
        {QStringLiteral("channels"), device.channels},
        {QStringLiteral("firstChannel"), device.firstChannel},
        {QStringLiteral("model"), device.model},
        {QStringLiteral("serial"), device.serial},
        {QStringLiteral("firmware"), device.firmware},
        {QStringLiteral("group"), device.group},
        {QStringLiteral("tcp"), device.tcp},
        {QStringLiteral("trustSelfSigned"), device.trustSelfSigned},
        {QStringLiteral("customMain"), device.customMain},
        {QStringLiteral("customSub"), device.customSub},
        {QStringLiteral("onvifUris"), uris},
        {QStringLiteral("channelNames"), channelMap(device.channelNames)},
        {QStringLiteral("channelAliases"), channelMap(device.channelAliases)},
    };
}

DeviceInfo RegistryFile::deviceFromJson(const QJsonObject &object)
{
    const DeviceInfo defaults;
    DeviceInfo device;
    device.id = stringValue(object, QStringLiteral("id"));
    device.name = stringValue(object, QStringLiteral("name"));
    device.vendor = stringValue(object, QStringLiteral("vendor"), defaults.vendor);
    device.type = stringValue(object, QStringLiteral("type"), defaults.type);
    device.host = stringValue(object, QStringLiteral("host"));
    device.port = intValue(object, QStringLiteral("port"), defaults.port);
    device.rtspPort = intValue(object, QStringLiteral("rtspPort"), defaults.rtspPort);
    device.httpPort = intValue(object, QStringLiteral("httpPort"), defaults.httpPort);
    // A stored device without a login name has none, unlike a new record.
    device.user = stringValue(object, QStringLiteral("user"));
    device.channels = intValue(object, QStringLiteral("channels"), defaults.channels);
    device.firstChannel = intValue(object, QStringLiteral("firstChannel"), defaults.firstChannel);
    clampChannelCounts(device);
    device.model = stringValue(object, QStringLiteral("model"));
    device.serial = stringValue(object, QStringLiteral("serial"));
    device.firmware = stringValue(object, QStringLiteral("firmware"));
    device.group = stringValue(object, QStringLiteral("group"));
    device.tcp = boolValue(object, QStringLiteral("tcp"), defaults.tcp);
    device.trustSelfSigned =
        boolValue(object, QStringLiteral("trustSelfSigned"), defaults.trustSelfSigned);
    device.customMain = stringValue(object, QStringLiteral("customMain"));
    device.customSub = stringValue(object, QStringLiteral("customSub"));
    const QJsonArray uris = object.value(QStringLiteral("onvifUris")).toArray();
    for (const QJsonValue &value : uris) {
        const QJsonObject entry = value.toObject();
        device.onvifUris.append(StreamUris{stringValue(entry, QStringLiteral("main")),
                                           stringValue(entry, QStringLiteral("sub"))});
    }
    device.channelNames =
        readChannelMap(object.value(QStringLiteral("channelNames")).toObject(), false);
    device.channelAliases =
        readChannelMap(object.value(QStringLiteral("channelAliases")).toObject(), true);
    return device;
}

RegistryFile::StoredPassword RegistryFile::readPassword(const QJsonObject &device)
{
    StoredPassword stored;
    const QString passEnc = QStringLiteral("passEnc");
    const QString pass = QStringLiteral("pass");
    if (device.contains(passEnc)) {
        const QString value = stringValue(device, passEnc);
        bool ok = true;
        stored.password = Crypto::unprotectLocal(value, &ok);
        if (!ok) {
            stored.password.clear();
            stored.failed = true;
            stored.unopenedKey = passEnc;
            stored.unopened = value;
        }
    } else if (device.contains(pass)) {
        const QString value = stringValue(device, pass);
        // An empty value is an empty password whatever the scramble.
        if (!value.isEmpty() && !openLegacyPassword(value, &stored.password)) {
            stored.failed = true;
            stored.legacy = true;
            stored.unopenedKey = pass;
            stored.unopened = value;
        }
        stored.migrate = !stored.password.isEmpty();
    }
    return stored;
}

QJsonObject RegistryFile::viewToJson(const ViewInfo &view)
{
    QJsonArray cells;
    for (const QString &cell : view.cells)
        cells.append(cell);
    QJsonArray streams;
    for (int stream : view.streams)
        streams.append(stream);
    return QJsonObject{
        {QStringLiteral("id"), view.id},         {QStringLiteral("name"), view.name},
        {QStringLiteral("layout"), view.layout}, {QStringLiteral("cells"), cells},
        {QStringLiteral("streams"), streams},
    };
}

ViewInfo RegistryFile::viewFromJson(const QJsonObject &object)
{
    const ViewInfo defaults;
    ViewInfo view;
    view.id = stringValue(object, QStringLiteral("id"));
    view.name = stringValue(object, QStringLiteral("name"));
    view.layout = stringValue(object, QStringLiteral("layout"), defaults.layout);
    const QJsonArray cells = object.value(QStringLiteral("cells")).toArray();
    for (const QJsonValue &value : cells)
        view.cells.append(value.toString());
    const QJsonArray streams = object.value(QStringLiteral("streams")).toArray();
    for (const QJsonValue &value : streams) {
        int stream = 0;
        if (!wholeNumber(value, &stream))
            stream = 0;
        view.streams.append(stream);
    }
    return view;
}

QJsonObject RegistryFile::monitorToJson(const DeviceStore::MonitorCfg &monitor)
{
    return QJsonObject{
        {QStringLiteral("screen"), monitor.screen},
        {QStringLiteral("title"), monitor.title},
        {QStringLiteral("view"), monitor.view},
        {QStringLiteral("autoOpen"), monitor.autoOpen},
    };
}

DeviceStore::MonitorCfg RegistryFile::monitorFromJson(const QJsonObject &object)
{
    DeviceStore::MonitorCfg monitor;
    monitor.screen = stringValue(object, QStringLiteral("screen"));
    monitor.title = stringValue(object, QStringLiteral("title"));
    monitor.view = stringValue(object, QStringLiteral("view"));
    monitor.autoOpen = boolValue(object, QStringLiteral("autoOpen"), false);
    return monitor;
}

QJsonObject RegistryFile::userToJson(const DeviceStore::User &user)
{
    return QJsonObject{
        {QStringLiteral("name"), user.name},       {QStringLiteral("role"), user.role},
        {QStringLiteral("salt"), user.salt},       {QStringLiteral("hash"), user.hash},
        {QStringLiteral("allCams"), user.allCams}, {QStringLiteral("cams"), stringArray(user.cams)},
        {QStringLiteral("allArch"), user.allArch}, {QStringLiteral("arch"), stringArray(user.arch)},
    };
}

DeviceStore::User RegistryFile::userFromJson(const QJsonObject &object)
{
    DeviceStore::User user;
    user.name = stringValue(object, QStringLiteral("name"));
    user.role = stringValue(object, QStringLiteral("role"), QStringLiteral("operator"));
    user.salt = stringValue(object, QStringLiteral("salt"));
    user.hash = stringValue(object, QStringLiteral("hash"));
    user.allCams = boolValue(object, QStringLiteral("allCams"), true);
    user.cams = stringList(object, QStringLiteral("cams"));
    // Files from before separate archive rights carry only the live rights.
    if (object.contains(QStringLiteral("allArch"))) {
        user.allArch = boolValue(object, QStringLiteral("allArch"), true);
        user.arch = stringList(object, QStringLiteral("arch"));
    } else {
        user.allArch = user.allCams;
        user.arch = user.cams;
    }
    return user;
}

QString RegistryFile::stringValue(const QJsonObject &object, const QString &key,
                                  const QString &fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

int RegistryFile::intValue(const QJsonObject &object, const QString &key, int fallback)
{
    int number = fallback;
    return wholeNumber(object.value(key), &number) ? number : fallback;
}

bool RegistryFile::boolValue(const QJsonObject &object, const QString &key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}
