#include "devices/EchdImport.h"

#include "core/ChannelRange.h"
#include "devices/CsvSplit.h"
#include "devices/TextEncoding.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QUrl>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace EchdImport {
namespace {

const QByteArray kSpreadsheetNs = QByteArrayLiteral("urn:schemas-microsoft-com:office:spreadsheet");
constexpr int kPeekBytes = 4096;
constexpr int kHeaderRows = 10;
// Cells beyond this column are dropped: a hostile Index must not make a row
// of billions of cells.
constexpr int kMaxColumnIndex = 1024;
// Excel's last row.
constexpr qint64 kMaxSheetRow = 1048576;
// Channel numbers outside this range are never put into an address template.
constexpr int kMaxTemplateChannel = 1024;
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kRtspPort = 554;

QString tr(const char *text)
{
    return QCoreApplication::translate("EchdImport", text);
}

Table readText(const QByteArray &bytes, QString *error)
{
    QString text;
    if (!TextEncoding::decode(bytes, &text)) {
        if (error)
            *error = TextEncoding::refusal();
        return {};
    }

    Table table;
    QChar separator;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (separator.isNull())
            separator = csvSeparator(line);
        QStringList cells = csvSplit(line, separator);
        for (QString &cell : cells)
            cell = cell.trimmed();
        table.rows.append(cells);
        table.lines.append(i + 1);
    }
    return table;
}

void padTo(QStringList &row, int size)
{
    while (row.size() < size)
        row.append(QString());
}

Table readXml(QFile &file, QString *error)
{
    Table table;
    QVector<QStringList> &rows = table.rows;
    int sheetRow = 0; // the spreadsheet's number of the current row
    QXmlStreamReader xml(&file);
    // A document's own entities may not expand without bound.
    xml.setEntityExpansionLimit(kPeekBytes);
    bool sawWorksheet = false;
    QStringList row;
    int column = 0;
    bool dropCell = false; // the cell's Index lies beyond kMaxColumnIndex
    bool inData = false;
    QString data;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("Worksheet")) {
                if (sawWorksheet)
                    break;
                sawWorksheet = true;
            } else if (name == QLatin1String("Row")) {
                row.clear();
                column = 0;
                // A row after empty ones that were left out names its place.
                const qint64 index =
                    xml.attributes()
                        .value(QString::fromLatin1(kSpreadsheetNs), QStringLiteral("Index"))
                        .toLongLong();
                sheetRow = index > sheetRow && index <= kMaxSheetRow ? int(index) : sheetRow + 1;
            } else if (name == QLatin1String("Cell")) {
                const QStringRef index = xml.attributes().value(QString::fromLatin1(kSpreadsheetNs),
                                                                QStringLiteral("Index"));
                bool ok = false;
                const qint64 value = index.toLongLong(&ok);
                if (!index.isEmpty() && ok && value > kMaxColumnIndex)
                    dropCell = true;
                else if (!index.isEmpty() && ok && value >= 1)
                    column = int(value) - 1;
                if (!dropCell && column <= kMaxColumnIndex)
                    padTo(row, column);
            } else if (name == QLatin1String("Data")) {
                inData = true;
                data.clear();
            }
        } else if (token == QXmlStreamReader::Characters && inData) {
            data += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringRef name = xml.name();
            if (name == QLatin1String("Data")) {
                if (inData && !dropCell && column <= kMaxColumnIndex) {
                    padTo(row, column);
                    if (row.size() == column)
                        row.append(data.trimmed());
                    else
                        row[column] = data.trimmed();
                }
                inData = false;
            } else if (name == QLatin1String("Cell")) {
                if (dropCell)
                    dropCell = false;
                else
                    ++column;
            } else if (name == QLatin1String("Row")) {
                rows.append(row);
                table.lines.append(sheetRow);
            }
        }
    }
    // A file cut short still gives the rows before the break, but says so.
    if (xml.hasError() && error)
        *error = tr("Не удалось прочитать XML (строка %1 файла): %2")
                     .arg(xml.lineNumber())
                     .arg(xml.errorString());
    return table;
}

// The role of one header cell, or empty; taken roles are never given twice.
QString roleOf(const QString &header, const QHash<QString, int> &taken)
{
    const QString h = header.toLower().simplified();
    const auto give = [&](const char *role) {
        const QString key = QString::fromLatin1(role);
        return taken.contains(key) ? QString() : key;
    };
    if (h.contains(QStringLiteral("ссылк")) || h == QLatin1String("rtsp") ||
        h.contains(QStringLiteral("адрес потока")))
        return give("url");
    if (h.startsWith(QLatin1String("ip")))
        return give("ip");
    if (h.startsWith(QStringLiteral("канал")))
        return give("ch");
    if (h.startsWith(QStringLiteral("логин")))
        return give("user");
    if (h.startsWith(QStringLiteral("пароль")))
        return give("pass");
    if (h.contains(QStringLiteral("имя камеры")) || h == QStringLiteral("имя") ||
        h == QStringLiteral("название"))
        return give("name");
    if (h.contains(QStringLiteral("описание")))
        return give("desc");
    if (h.contains(QStringLiteral("место установки")))
        return give("place");
    if (h.contains(QStringLiteral("адрес")) && !h.contains(QLatin1String("ip")))
        return give("addr");
    if (h.contains(QStringLiteral("модель")))
        return give("model");
    return QString();
}

QHash<QString, int> rolesOf(const QStringList &row)
{
    QHash<QString, int> roles;
    for (int i = 0; i < row.size(); ++i) {
        const QString role = roleOf(row.at(i), roles);
        if (!role.isEmpty())
            roles.insert(role, i);
    }
    return roles;
}

struct Cam {
    QString name;
    QString desc;
    QString addr;
    QString model;
    QString user;
    QString pass;
    QString ch;
    QUrl url;
};

struct Dev {
    DeviceInfo info;
    QString group;
    QMap<int, QString> labels;
};

bool usableScheme(const QString &scheme)
{
    return scheme == QLatin1String("rtsp") || scheme == QLatin1String("rtsps") ||
           scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http"))
        return kHttpPort;
    if (scheme == QLatin1String("https"))
        return kHttpsPort;
    return kRtspPort;
}

// The channel number of a cell: 0 when it is no number; ok false when it is
// a number outside the range an address may be templated with.
int channelNumber(const QString &ch, bool *inRange)
{
    bool isNumber = false;
    const qint64 value = ch.toLongLong(&isNumber);
    if (!isNumber) {
        *inRange = true;
        return 0;
    }
    *inRange = value >= 0 && value <= kMaxTemplateChannel;
    return *inRange ? int(value) : 0;
}

QStringList commonPrefix(const QVector<Cam> &cams)
{
    if (cams.isEmpty())
        return {};
    QStringList prefix;
    for (const QString &part : cams.first().desc.split(QLatin1Char(';')))
        prefix.append(part.trimmed());
    for (const Cam &cam : cams) {
        const QStringList parts = cam.desc.split(QLatin1Char(';'));
        int count = 0;
        if (!prefix.isEmpty() && parts.size() >= 2) {
            // The last part of a description never belongs to the prefix.
            while (count < prefix.size() && count < parts.size() - 1 &&
                   parts.at(count).trimmed() == prefix.at(count))
                ++count;
        }
        prefix = prefix.mid(0, count);
    }
    return prefix;
}

QString labelOf(const Cam &cam, int prefixSize)
{
    QString rest =
        cam.desc.split(QLatin1Char(';')).mid(prefixSize).join(QLatin1Char(';')).trimmed();
    while (rest.endsWith(QLatin1Char('.')))
        rest.chop(1);
    if (cam.name.isEmpty())
        return rest;
    if (rest.isEmpty())
        return cam.name;
    return cam.name + QStringLiteral(" — ") + rest;
}

QVector<Cam> camerasOf(const QVector<QStringList> &rows, int headerRow,
                       const QHash<QString, int> &roles, QVector<int> *skipped)
{
    QVector<Cam> cams;
    for (int r = headerRow + 1; r < rows.size(); ++r) {
        const QStringList &row = rows.at(r);
        bool blank = true;
        for (const QString &cell : row)
            blank = blank && cell.trimmed().isEmpty();
        if (blank)
            continue;
        const auto cell = [&](const char *role) {
            const int column = roles.value(QString::fromLatin1(role), -1);
            return column >= 0 && column < row.size() ? row.at(column).trimmed() : QString();
        };
        const QString link = cell("url");
        const QUrl url(link, QUrl::TolerantMode);
        // The address becomes a template: a placeholder in its host would send
        // each channel to another host (braces are in no real host name).
        if (link.isEmpty() || !url.isValid() || url.host().isEmpty() ||
            url.host().contains(QLatin1Char('{')) || !usableScheme(url.scheme().toLower())) {
            skipped->append(r);
            continue;
        }
        Cam cam;
        cam.name = cell("name");
        cam.desc = cell("desc");
        if (cam.desc.isEmpty())
            cam.desc = cell("place");
        cam.addr = cell("addr");
        cam.model = cell("model");
        cam.user = cell("user");
        if (cam.user.isEmpty())
            cam.user = url.userName(QUrl::FullyDecoded);
        cam.pass = cell("pass");
        if (cam.pass.isEmpty())
            cam.pass = url.password(QUrl::FullyDecoded);
        cam.ch = cell("ch").section(QLatin1Char('.'), 0, 0);
        cam.url = url;
        cams.append(cam);
    }
    return cams;
}

void finish(Dev &dev)
{
    DeviceInfo &info = dev.info;
    if (!dev.labels.isEmpty()) {
        const int first = dev.labels.firstKey();
        info.firstChannel = first;
        info.channels = dev.labels.lastKey() - first + 1; // gaps count as channels
        info.type = info.channels > 1 ? QStringLiteral("NVR") : QStringLiteral("IPC");
        for (auto it = dev.labels.cbegin(); it != dev.labels.cend(); ++it) {
            if (!it.value().isEmpty())
                info.channelAliases.insert(it.key(), it.value());
        }
        if (info.channels > 1) {
            info.name = QStringLiteral("%1 (%2)").arg(
                info.model.isEmpty() ? tr("Сервер") : info.model, info.host);
        } else {
            const QString label = dev.labels.first();
            info.name = label.isEmpty() ? info.host : label;
        }
    }
    clampChannelCounts(info);
}

} // namespace

bool looksLike(const QByteArray &head)
{
    if (head.contains(kSpreadsheetNs))
        return true;
    // The same reading as the table's own, so a Windows-1251 or UTF-16 table
    // is recognised too.
    QString text;
    if (!TextEncoding::decode(head, &text))
        return false;
    text = text.toLower();
    return text.contains(QStringLiteral("ссылка")) && text.contains(QLatin1String("rtsp"));
}

Table readTable(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    const QByteArray head = file.peek(kPeekBytes);
    if (!head.contains("<?xml") && !head.contains("<Workbook"))
        return readText(file.readAll(), error);
    return readXml(file, error);
}

Result build(const QVector<QStringList> &rows, QString *error)
{
    int headerRow = -1;
    QHash<QString, int> roles;
    for (int r = 0; r < rows.size() && r < kHeaderRows && headerRow < 0; ++r) {
        roles = rolesOf(rows.at(r));
        if (roles.contains(QStringLiteral("url")))
            headerRow = r;
    }
    if (headerRow < 0) {
        if (error)
            *error = tr("В таблице не найдена колонка «Ссылка на видеотрансляцию» (адрес "
                        "потока RTSP).");
        return {};
    }

    Result result;
    const QVector<Cam> cams = camerasOf(rows, headerRow, roles, &result.skippedRows);
    result.skipped = result.skippedRows.size();
    result.cameras = cams.size();
    const QStringList prefix = commonPrefix(cams);

    QVector<Dev> devs;
    QHash<QString, int> byKey; // grouping key -> index in devs; templated cameras only
    for (const Cam &cam : cams) {
        const QString label = labelOf(cam, prefix.size());
        bool inRange = false;
        const int channel = channelNumber(cam.ch, &inRange);
        const bool mayTemplate = !cam.ch.isEmpty() && inRange;

        bool templated = false;
        QStringList parts = cam.url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
        if (mayTemplate) {
            for (int i = parts.size() - 1; i >= 0 && !templated; --i) {
                if (parts.at(i) == cam.ch) {
                    parts[i] = QStringLiteral("{ch}");
                    templated = true;
                }
            }
        }
        QString query = cam.url.query(QUrl::FullyDecoded);
        if (!templated && mayTemplate) {
            QUrlQuery urlQuery(cam.url);
            auto items = urlQuery.queryItems(QUrl::FullyDecoded);
            for (auto &item : items) {
                if (item.second == cam.ch) {
                    item.second = QStringLiteral("{ch}");
                    templated = true;
                    break;
                }
            }
            if (templated) {
                urlQuery.setQueryItems(items);
                query = urlQuery.query(QUrl::FullyDecoded);
            }
        }
        QString pathTemplate = parts.join(QLatin1Char('/'));
        if (!query.isEmpty())
            pathTemplate += QLatin1Char('?') + query;

        const QString scheme = cam.url.scheme().toLower();
        const int port = cam.url.port(defaultPort(scheme));
        QString host = cam.url.host(QUrl::FullyDecoded);
        const QString baseHost =
            host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
        const QString base = QStringLiteral("%1://%2:%3").arg(scheme, baseHost, QString::number(port));
        const QString key = base + QLatin1Char('|') + cam.user;

        if (templated && byKey.contains(key)) {
            devs[byKey.value(key)].labels.insert(channel, label);
            continue;
        }

        Dev dev;
        DeviceInfo &info = dev.info;
        info.vendor = QStringLiteral("custom");
        info.type = QStringLiteral("IPC");
        info.host = host;
        info.port = port;
        info.rtspPort = port;
        info.httpPort = kHttpPort;
        info.user = cam.user;
        info.password = cam.pass;
        info.model = cam.model;
        if (templated) {
            info.customMain = base + pathTemplate;
            if (pathTemplate == QLatin1String("/live/{ch}"))
                info.customSub = info.customMain + QStringLiteral("/1");
        } else {
            info.customMain = base + cam.url.path(QUrl::FullyDecoded);
            if (cam.url.hasQuery())
                info.customMain += QLatin1Char('?') + cam.url.query(QUrl::FullyDecoded);
        }
        dev.group = prefix.isEmpty() ? cam.addr : prefix.first();
        if (templated) {
            dev.labels.insert(channel, label);
            byKey.insert(key, devs.size());
        } else {
            info.name = label.isEmpty() ? host : label;
        }
        devs.append(dev);
    }

    for (Dev &dev : devs) {
        finish(dev);
        result.devices.append(dev.info);
        result.groups.append(dev.group);
    }
    return result;
}

} // namespace EchdImport
