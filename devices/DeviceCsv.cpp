#include "devices/DeviceCsv.h"

#include "core/ChannelRange.h"
#include "core/DeviceStore.h"
#include "core/VendorProfile.h"
#include "devices/CsvSplit.h"
#include "devices/TextEncoding.h"

namespace {

const QChar kSeparator = QLatin1Char(';');
const QString kLineEnd = QStringLiteral("\r\n");
const QChar kQuote = QLatin1Char('"');
constexpr int kMaxPort = 65535;
constexpr int kDefaultHttpPort = 80;
// Deeper paths are cut: a hostile file must not make thousands of groups per row.
constexpr int kMaxGroupDepth = 64;

// The writer's columns, in order; also the positions of a file without a
// header, where position 8 is a plain password.
const QStringList &columns()
{
    static const QStringList names{
        QStringLiteral("name"),      QStringLiteral("host"), QStringLiteral("vendor"),
        QStringLiteral("type"),      QStringLiteral("port"), QStringLiteral("rtsp_port"),
        QStringLiteral("http_port"), QStringLiteral("user"), QStringLiteral("password_enc"),
        QStringLiteral("channels"),  QStringLiteral("group")};
    return names;
}

const QString kPasswordColumn = QStringLiteral("password");
const QString kSealedColumn = QStringLiteral("password_enc");
constexpr int kPlainPasswordPosition = 8;

// The reader is line-based, so a line break inside a field becomes a blank;
// fields with the separator or a quote are quoted with inner quotes doubled.
QString field(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!text.contains(kSeparator) && !text.contains(kQuote))
        return text;
    text.replace(kQuote, QStringLiteral("\"\""));
    return kQuote + text + kQuote;
}

// A port cell: the default when empty, not a number, or outside 1..65535.
int portOf(const QString &text, int fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 1 && value <= kMaxPort ? value : fallback;
}

} // namespace

QByteArray DeviceCsv::write(const DeviceStore &store, const Crypto::PassKey *key)
{
    QString text = columns().join(kSeparator) + kLineEnd;
    for (const DeviceInfo &device : store.devices) {
        const QString group = store.group(device.group) ? store.groupPath(device.group) : QString();
        const QString sealed =
            key && !device.password.isEmpty() ? Crypto::seal(device.password, *key) : QString();
        const QStringList fields{device.name,
                                 device.host,
                                 device.vendor,
                                 device.type,
                                 QString::number(device.port),
                                 QString::number(device.rtspPort),
                                 QString::number(device.httpPort),
                                 device.user,
                                 sealed,
                                 QString::number(device.channels),
                                 group};
        QStringList quoted;
        for (const QString &f : fields)
            quoted.append(field(f));
        text += quoted.join(kSeparator) + kLineEnd;
    }
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

DeviceCsv::DeviceCsv(const QByteArray &bytes)
{
    QString text;
    m_text = TextEncoding::decode(bytes, &text);
    struct Line {
        QString text;
        int number;
    };
    QVector<Line> lines;
    const QStringList all = text.split(QLatin1Char('\n'));
    for (int i = 0; i < all.size(); ++i) {
        QString line = all.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            lines.append({line, i + 1});
    }
    if (lines.isEmpty())
        return;

    m_separator = csvSeparator(lines.first().text);
    const QStringList header = csvSplit(lines.first().text, m_separator);
    for (int i = 0; i < header.size(); ++i) {
        const QString name = header.at(i).trimmed().toLower().remove(QChar(0xFEFF));
        if (!m_columns.contains(name))
            m_columns.insert(name, i);
    }
    m_header =
        m_columns.contains(QStringLiteral("host")) || m_columns.contains(QStringLiteral("ip"));
    m_columnCount = m_header ? header.size() : columns().size();
    if (!m_header) {
        m_columns.clear();
        for (int i = 0; i < columns().size(); ++i)
            m_columns.insert(columns().at(i), i);
        m_columns.remove(kSealedColumn);
        m_columns.insert(kPasswordColumn, kPlainPasswordPosition);
    } else if (!m_columns.contains(QStringLiteral("host"))) {
        m_columns.insert(QStringLiteral("host"), m_columns.value(QStringLiteral("ip")));
    }
    m_rows.reserve(lines.size());
    for (int i = m_header ? 1 : 0; i < lines.size(); ++i) {
        Row row;
        row.fields = csvSplit(lines.at(i).text, m_separator, &row.unclosed);
        row.line = lines.at(i).number;
        m_rows.append(row);
    }
}

QString DeviceCsv::cell(int row, const QString &column) const
{
    const int position = m_columns.value(column, -1);
    const QStringList &fields = m_rows.at(row).fields;
    return position >= 0 && position < fields.size() ? fields.at(position).trimmed() : QString();
}

bool DeviceCsv::isBlank(int row) const
{
    for (const QString &field : m_rows.at(row).fields) {
        if (!field.trimmed().isEmpty())
            return false;
    }
    return true;
}

bool DeviceCsv::isUnreadable(int row) const
{
    if (isBlank(row))
        return false;
    const Row &r = m_rows.at(row);
    // A quote left open at the row's last field took in nothing after it.
    if (r.unclosed && r.fields.size() < m_columnCount)
        return true;
    return host(row).isEmpty();
}

QString DeviceCsv::firstSealed() const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        const QString value = cell(row, kSealedColumn);
        if (Crypto::isSealed(value))
            return value;
    }
    return QString();
}

QString DeviceCsv::host(int row) const
{
    return cell(row, QStringLiteral("host"));
}

DeviceInfo DeviceCsv::device(int row, QString *groupPath, QString *sealedPassword) const
{
    DeviceInfo device;
    device.name = cell(row, QStringLiteral("name"));
    device.host = host(row);
    device.vendor = vendorKey(cell(row, QStringLiteral("vendor")));
    const QString type = cell(row, QStringLiteral("type")).toUpper();
    if (!type.isEmpty())
        device.type = type;
    const VendorProfile &profile = VendorProfile::byKey(device.vendor);
    device.port = portOf(cell(row, QStringLiteral("port")), profile.port);
    device.rtspPort = portOf(cell(row, QStringLiteral("rtsp_port")), profile.rtspPort);
    device.httpPort = portOf(cell(row, QStringLiteral("http_port")), kDefaultHttpPort);
    const QString user = cell(row, QStringLiteral("user"));
    if (!user.isEmpty())
        device.user = user;
    device.password = cell(row, kPasswordColumn);
    *sealedPassword = cell(row, kSealedColumn);
    bool ok = false;
    const qint64 channels = cell(row, QStringLiteral("channels")).toLongLong(&ok);
    device.channels = ok && channels > 0 ? int(qMin<qint64>(channels, kMaxChannels)) : 1;
    clampChannelCounts(device);
    *groupPath = cell(row, QStringLiteral("group"));
    return device;
}

QString DeviceCsv::vendorKey(const QString &text)
{
    const QString wanted = text.toLower();
    const QString fallback = DeviceInfo().vendor;
    if (wanted.isEmpty())
        return fallback;
    for (const VendorProfile &profile : VendorProfile::all()) {
        if (profile.key == wanted || profile.title.toLower().startsWith(wanted))
            return profile.key;
    }
    return fallback;
}

QString DeviceCsv::groupForPath(DeviceStore *store, const QString &path)
{
    QString parent;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int depth = 0;
    for (const QString &part : parts) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            continue;
        if (++depth > kMaxGroupDepth)
            break;
        QString found;
        for (const GroupInfo &group : store->groups) {
            if (group.name == name && group.parent == parent)
                found = group.id;
        }
        if (found.isEmpty())
            found = store->addGroup(name, parent);
        parent = found;
    }
    return parent;
}
