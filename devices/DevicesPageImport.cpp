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
#include "devices/Prompts.h"
#include "devices/WaitCursor.h"
#include "discovery/ProbeQueue.h"

#include <QFile>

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
    ~QuietStore() { release(); }
    QuietStore(const QuietStore &) = delete;
    QuietStore &operator=(const QuietStore &) = delete;

    void release()
    {
        if (!m_store)
            return;
        m_store->blockSignals(m_wasBlocked);
        if (qMakePair(m_store->devices.size(), m_store->groups.size()) != m_before)
            emit m_store->devicesChanged();
        m_store = nullptr;
    }

private:
    DeviceStore *m_store;
    bool m_wasBlocked;
    QPair<int, int> m_before;
};

bool alreadyAdded(const DeviceStore &store, const DeviceInfo &device)
{
    for (const DeviceInfo &existing : store.devices) {
        if (existing.host == device.host && existing.vendor == kCustomVendor &&
            existing.customMain == device.customMain)
            return true;
    }
    return false;
}

void importEchd(DeviceStore *store, QWidget *parent, const QString &path, Prompts &prompts)
{
    const QString readTitle = tr("Импорт таблицы");
    QString error;
    const QVector<QStringList> rows = EchdImport::readTable(path, &error);
    EchdImport::Result result;
    if (!rows.isEmpty())
        result = EchdImport::build(rows, &error);
    if (result.devices.isEmpty()) {
        prompts.warning(parent, readTitle,
                        error.isEmpty() ? tr("В таблице не найдено камер со ссылкой на поток.")
                                        : error);
        return;
    }

    QVector<int> fresh;
    for (int i = 0; i < result.devices.size(); ++i) {
        if (!alreadyAdded(*store, result.devices.at(i)))
            fresh.append(i);
    }
    const int present = result.devices.size() - fresh.size();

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

    QString message = tr("Камер в таблице: %1.").arg(result.cameras);
    if (result.skipped > 0)
        message += tr("\nБез ссылки на поток (пропущены): %1.").arg(result.skipped);
    if (present > 0)
        message += tr("\nУже добавлены: %1.").arg(present);
    if (fresh.isEmpty()) {
        prompts.information(parent, readTitle, message + tr("\n\nДобавлять нечего."));
        return;
    }

    const QString addTitle = tr("Импорт таблицы ЕЦХД");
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
        for (int i : fresh) {
            DeviceInfo device = result.devices.at(i);
            const QString group = result.groups.value(i);
            if (!group.isEmpty())
                device.group = DeviceCsv::groupForPath(store, group);
            store->addDevice(device);
            cameras += device.channels;
        }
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
        importEchd(store, this, path, prompts);
        return;
    }
    importDeviceList(file.readAll());
}

void DevicesPage::importDeviceList(const QByteArray &bytes)
{
    Prompts &prompts = *m_prompts;
    const DeviceCsv csv(bytes);
    if (csv.isEmpty())
        return;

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
    QVector<QString> added;
    QuietStore quiet(store);
    for (int row = 0; row < csv.rowCount(); ++row) {
        const QString host = csv.host(row);
        if (host.isEmpty())
            continue;
        if (store->deviceByHost(host)) {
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
        if (!groupPath.isEmpty())
            device.group = DeviceCsv::groupForPath(store, groupPath);
        added.append(store->addDevice(device));
    }
    passphrase.clear();
    quiet.release();

    const QString noPassword = withoutPassword > 0
                                   ? tr("\nБез пароля (введите вручную): %1.").arg(withoutPassword)
                                   : QString();
    if (prompts.askYesNo(this, tr("Импорт"),
                         tr("Добавлено устройств: %1, пропущено (уже есть): %2.%3\n\nОпределить "
                            "модели, каналы и названия каналов автоматически?")
                             .arg(added.size())
                             .arg(skipped)
                             .arg(noPassword)))
        queue->enqueue(added);
}
