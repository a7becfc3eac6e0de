// DevicesPage: the device list CSV (export and import), the import entry
// that tells tree files, camera tables and device lists apart, and the camera
// table import.

#include "core/DeviceStore.h"
#include "core/KeptFile.h"
#include "core/StreamUrl.h"
#include "devices/DeviceCsv.h"
#include "devices/DevicesPage.h"
#include "devices/DevicesPageInternal.h"
#include "devices/EchdImport.h"
#include "devices/ImportProgress.h"
#include "devices/Prompts.h"
#include "devices/TextEncoding.h"
#include "devices/WaitCursor.h"
#include "discovery/ProbeQueue.h"

#include <QFile>
#include <QHash>
#include <QSet>

using namespace DevicesPageInternal;

namespace {

constexpr int kTreePeekBytes = 2048;
constexpr int kTablePeekBytes = 8192;
constexpr int kMaxPreviewLines = 12;
const QString kTreeSuffix = QStringLiteral(".zorare");
const QString kCustomVendor = QStringLiteral("custom");

QString tr(const char *text)
{
    return DevicesPage::tr(text);
}

// Holds back the registry's signals while an import adds to it, then tells
// its listeners once: otherwise the page and the tree refill after every
// added device and group, and an import takes time and memory by the square
// of its rows (the refills' row widgets are deleted only when the event loop
// next turns).
class QuietStore {
public:
    explicit QuietStore(DeviceStore *store)
        : m_store(store), m_wasBlocked(store->blockSignals(true))
    {
        m_before = qMakePair(store->devices.size(), store->groups.size());
    }
    ~QuietStore()
    {
        m_store->blockSignals(m_wasBlocked);
        if (qMakePair(m_store->devices.size(), m_store->groups.size()) != m_before)
            emit m_store->devicesChanged();
    }
    QuietStore(const QuietStore &) = delete;
    QuietStore &operator=(const QuietStore &) = delete;

private:
    DeviceStore *m_store;
    bool m_wasBlocked;
    QPair<int, int> m_before;
};

// What makes a table's device one already added: the same host and stream
// address on a custom device.
QString customKey(const DeviceInfo &device)
{
    return device.host + QLatin1Char('\n') + device.customMain;
}

QSet<QString> customKeys(const DeviceStore &store)
{
    QSet<QString> keys;
    for (const DeviceInfo &existing : store.devices) {
        if (existing.vendor == kCustomVendor)
            keys.insert(customKey(existing));
    }
    return keys;
}

// The rows a camera table skipped for want of a stream link, with where they stand.
QString skippedRows(const EchdImport::Result &result, const EchdImport::Table &table)
{
    if (result.skipped == 0)
        return QString();
    QVector<int> lines;
    for (int row : result.skippedRows)
        lines.append(table.lines.value(row));
    return tr("\nБез ссылки на поток (пропущены): %1 — %2.")
        .arg(result.skipped)
        .arg(lineList(lines));
}

void importEchd(DeviceStore *store, QWidget *parent, const QString &path, Prompts &prompts,
                const ImportProgress::Clock &clock)
{
    const QString readTitle = tr("Импорт таблицы");
    // A read error with rows is a file cut short: what was read may still go in.
    QString readError;
    const EchdImport::Table table = EchdImport::readTable(path, &readError);
    EchdImport::Result result;
    QString buildError;
    if (!table.rows.isEmpty())
        result = EchdImport::build(table.rows, &buildError);
    const QString skipped = skippedRows(result, table);
    if (result.devices.isEmpty()) {
        QString text = !readError.isEmpty() ? readError
                       : !buildError.isEmpty()
                           ? buildError
                           : tr("В таблице не найдено камер со ссылкой на поток.");
        prompts.warning(parent, readTitle, text + skipped);
        return;
    }
    const QString cutShort =
        readError.isEmpty()
            ? QString()
            : tr("\n\nФайл прочитан не до конца. %1\nВ таблице только строки до этого места.")
                  .arg(readError);

    QVector<int> fresh;
    const QSet<QString> present = customKeys(*store);
    for (int i = 0; i < result.devices.size(); ++i) {
        if (!present.contains(customKey(result.devices.at(i))))
            fresh.append(i);
    }
    const int already = result.devices.size() - fresh.size();

    QStringList preview;
    for (int i : fresh) {
        if (preview.size() >= kMaxPreviewLines)
            break;
        const DeviceInfo &device = result.devices.at(i);
        const QString what = device.channels > 1 ? tr("%1 каналов").arg(device.channels)
                                                 : maskedUrl(device.customMain);
        preview.append(QStringLiteral("• %1 — %2").arg(device.name, what));
    }
    if (fresh.size() > preview.size())
        preview.append(tr("… и ещё %1").arg(fresh.size() - preview.size()));

    QString message = tr("Камер в таблице: %1.").arg(result.cameras) + skipped;
    if (already > 0)
        message += tr("\nУже добавлены: %1.").arg(already);
    if (fresh.isEmpty()) {
        prompts.information(parent, readTitle, message + cutShort + tr("\n\nДобавлять нечего."));
        return;
    }

    const QString addTitle = tr("Импорт таблицы ЕЦХД");
    message += cutShort;
    message += tr("\n\nБудет добавлено устройств: %1\n%2\n\nИмена каналов — из колонок «Имя "
                  "камеры» и «Описание зоны обзора». Пароли сохраняются зашифрованными. "
                  "Добавить?")
                   .arg(fresh.size())
                   .arg(preview.join(QLatin1Char('\n')));
    if (!prompts.askYesNo(parent, addTitle, message))
        return;

    int cameras = 0;
    {
        const QuietStore quiet(store);
        ImportProgress progress(parent, tr("Добавление устройств…"), fresh.size(), clock);
        for (int n = 0; n < fresh.size(); ++n) {
            progress.advance(n);
            DeviceInfo device = result.devices.at(fresh.at(n));
            const QString group = result.groups.value(fresh.at(n));
            if (!group.isEmpty())
                device.group = DeviceCsv::groupForPath(store, group);
            store->addDevice(device);
            cameras += device.channels;
        }
        progress.advance(fresh.size());
    }
    prompts.information(parent, addTitle,
                        tr("Добавлено устройств: %1, камер: %2.\n\nЧтобы вести свой архив этих "
                           "камер (как ЕЦХД), добавьте их в задание записи: Настройки → «Сервер "
                           "записи».")
                            .arg(fresh.size())
                            .arg(cameras));
}

} // namespace

void DevicesPage::exportCsv()
{
    Prompts &prompts = *m_prompts;
    const QString title = tr("Экспорт");
    const QString path = prompts.saveFileName(this, tr("Экспорт устройств"),
                                              QStringLiteral("devices.csv"), tr("CSV (*.csv)"));
    if (path.isEmpty())
        return;

    enum { kWithoutPasswords = 0, kEncrypted = 1 };
    const QVector<Prompts::Choice> choices{
        {tr("Без паролей"), QMessageBox::AcceptRole},
        {tr("Зашифровать паролем…"), QMessageBox::ActionRole},
    };
    const int choice = prompts.question(
        this, title,
        tr("Пароли устройств открытым текстом в файл не записываются.\n\n«Без паролей» — после "
           "импорта пароли нужно будет ввести заново.\n«Зашифровать» — пароли сохраняются "
           "зашифрованными (AES-256), при импорте программа спросит пароль файла."),
        choices, kWithoutPasswords);
    if (choice != kWithoutPasswords && choice != kEncrypted)
        return;

    QByteArray bytes;
    if (choice == kEncrypted) {
        QString passphrase;
        if (!prompts.askPassphrase(this, passphraseTitle(),
                                   tr("Придумайте пароль для файла экспорта. Без него пароли "
                                      "устройств из файла не восстановить."),
                                   true, &passphrase))
            return;
        const WaitCursor wait;
        const Crypto::PassKey key = Crypto::deriveKey(passphrase);
        passphrase.clear();
        bytes = DeviceCsv::write(*store, &key);
    } else {
        bytes = DeviceCsv::write(*store, nullptr);
    }

    if (!KeptFile::save(path, bytes).isEmpty())
        prompts.warning(this, title, tr("Не удалось записать файл."));
}

void DevicesPage::importCsv()
{
    Prompts &prompts = *m_prompts;
    const QString path = prompts.openFileName(
        this, tr("Импорт устройств"), QString(),
        tr("Все (*.zorare *.csv *.txt *.xml);;Дерево ORV.CAM (*.zorare);;CSV (*.csv *.txt);;"
           "XML-таблица Excel / заявка ЕЦХД (*.xml)"));
    if (path.isEmpty())
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompts.warning(this, tr("Импорт"), file.errorString());
        return;
    }
    if (path.endsWith(kTreeSuffix, Qt::CaseInsensitive) ||
        DeviceStore::looksLikeTree(file.peek(kTreePeekBytes))) {
        file.close();
        importTreeFile(store, this, path, prompts);
        return;
    }
    if (EchdImport::looksLike(file.peek(kTablePeekBytes))) {
        file.close();
        importEchd(store, this, path, prompts, importClock);
        return;
    }
    importDeviceList(file.readAll());
}

void DevicesPage::importDeviceList(const QByteArray &bytes)
{
    Prompts &prompts = *m_prompts;
    const QString title = tr("Импорт");
    const DeviceCsv csv(bytes);
    if (!csv.isText()) {
        prompts.warning(this, title, TextEncoding::refusal());
        return;
    }
    if (csv.isEmpty()) {
        prompts.warning(this, title, tr("В файле нет ни одной строки."));
        return;
    }

    // One passphrase for the file, checked on its first sealed value.
    QString passphrase;
    bool verified = false;
    Crypto::KeyCache keys;
    const QString firstSealed = csv.firstSealed();
    for (int attempt = 0; !firstSealed.isEmpty() && attempt < kMaxPassphraseAttempts && !verified;
         ++attempt) {
        const QString text = attempt == 0
                                 ? tr("Пароли устройств в файле зашифрованы. Введите пароль файла "
                                      "(«Отмена» — импорт без паролей).")
                                 : tr("Неверный пароль файла. Попробуйте ещё раз.");
        if (!prompts.askPassphrase(this, passphraseTitle(), text, false, &passphrase))
            break;
        const WaitCursor wait;
        keys.clear(); // a cache holds the keys of one passphrase only
        Crypto::unseal(firstSealed, passphrase, &verified, &keys);
    }

    int skipped = 0;
    int withoutPassword = 0;
    QVector<int> unreadable; // file lines
    QVector<QString> added;
    // Rows of one place share a group path: each path is walked once.
    QHash<QString, QString> groupOfPath;
    {
        const QuietStore quiet(store);
        ImportProgress progress(this, tr("Импорт устройств…"), csv.rowCount(), importClock);
        for (int row = 0; row < csv.rowCount(); ++row) {
            progress.advance(row);
            if (csv.isBlank(row))
                continue;
            if (csv.isUnreadable(row)) {
                unreadable.append(csv.lineOf(row));
                continue;
            }
            if (store->deviceByHost(csv.host(row))) {
                ++skipped;
                continue;
            }
            QString groupPath;
            QString sealed;
            DeviceInfo device = csv.device(row, &groupPath, &sealed);
            if (!sealed.isEmpty()) {
                bool opened = false;
                if (verified) {
                    const WaitCursor wait;
                    device.password = Crypto::unseal(sealed, passphrase, &opened, &keys);
                }
                if (!opened) {
                    device.password.clear();
                    ++withoutPassword;
                }
            }
            if (!groupPath.isEmpty()) {
                auto group = groupOfPath.find(groupPath);
                if (group == groupOfPath.end())
                    group =
                        groupOfPath.insert(groupPath, DeviceCsv::groupForPath(store, groupPath));
                device.group = *group;
            }
            added.append(store->addDevice(device));
        }
        progress.advance(csv.rowCount());
    }
    passphrase.clear();

    const QString unread = unreadable.isEmpty()
                               ? QString()
                               : tr("\nНе прочитаны (нет адреса или не закрыта кавычка): %1 — %2.")
                                     .arg(unreadable.size())
                                     .arg(lineList(unreadable));
    if (added.isEmpty() && skipped == 0 && !unreadable.isEmpty()) {
        prompts.warning(this, title,
                        tr("В файле не найдено ни одного устройства.%1\n\nВ первой строке "
                           "нужны названия колонок (host или ip, name, vendor…) или колонки по "
                           "порядку: name;host;vendor;type;port;rtsp_port;http_port;user;password;"
                           "channels;group.")
                            .arg(unread));
        return;
    }
    const QString noPassword = withoutPassword > 0
                                   ? tr("\nБез пароля (введите вручную): %1.").arg(withoutPassword)
                                   : QString();
    if (prompts.askYesNo(this, title,
                         tr("Добавлено устройств: %1, пропущено (уже есть): %2.%3%4\n\nОпределить "
                            "модели, каналы и названия каналов автоматически?")
                             .arg(added.size())
                             .arg(skipped)
                             .arg(unread, noPassword)))
        queue->enqueue(added);
}
