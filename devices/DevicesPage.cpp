#include "devices/DevicesPage.h"

#include "core/DeviceStore.h"
#include "core/KeptFile.h"
#include "devices/DeviceDialog.h"
#include "devices/DevicesPageInternal.h"
#include "devices/DialogPrompts.h"
#include "devices/WaitCursor.h"

#include <QFile>

using namespace DevicesPageInternal;

namespace {

const QString kTreeFileName = QStringLiteral("zorare-devices.zorare");

QString exportTitle()
{
    return DevicesPage::tr("Экспорт дерева");
}

QString importTitle()
{
    return DevicesPage::tr("Импорт дерева");
}

bool runImport(DeviceStore *store, const QByteArray &bytes, const QString &passphrase,
               DeviceStore::ImportStat *stat, bool *wrongPassphrase, QString *error)
{
    *stat = DeviceStore::ImportStat();
    *wrongPassphrase = false;
    error->clear();
    const WaitCursor wait;
    return store->importTree(bytes, passphrase, stat, wrongPassphrase, error);
}

QString importReport(const DeviceStore::ImportStat &stat)
{
    QString text = DevicesPage::tr("Добавлено устройств: %1, групп: %2, видов: %3.")
                       .arg(stat.devices)
                       .arg(stat.groups)
                       .arg(stat.views);
    if (stat.skipped > 0)
        text += DevicesPage::tr("\nУже были (пропущены): %1.").arg(stat.skipped);
    if (stat.withoutPassword > 0)
        text += DevicesPage::tr("\nБез пароля (введите вручную): %1.").arg(stat.withoutPassword);
    return text;
}

void reportImportFailure(Prompts &prompts, QWidget *parent, const QString &error)
{
    prompts.warning(parent, importTitle(),
                    error.isEmpty() ? DevicesPage::tr("Не удалось прочитать файл.") : error);
}

} // namespace

// The constructor and the table's handlers are in DevicesPageTable.cpp.

DevicesPage::~DevicesPage() = default;

void DevicesPage::setPrompts(Prompts *prompts)
{
    m_prompts = prompts ? prompts : m_ownPrompts.get();
}

void DevicesPage::addDevice(const QString &groupId)
{
    DeviceInfo device; // the defaults of a new device
    device.group = groupId;
    DeviceDialog dialog(store, device, true, this);
    // "Сохранить и продолжить" adds each device while the dialog stays open.
    connect(&dialog, &DeviceDialog::saveAndContinue, this,
            [this](const DeviceInfo &d) { store->addDevice(d); });
    if (dialog.exec() == QDialog::Accepted)
        store->addDevice(dialog.device());
}

void DevicesPage::editDevice(const QString &deviceId)
{
    const DeviceInfo *found = store->device(deviceId);
    if (!found)
        return;
    DeviceDialog dialog(store, *found, false, this);
    // An id removed meanwhile is ignored by the registry.
    if (dialog.exec() == QDialog::Accepted)
        store->updateDevice(dialog.device());
}

void DevicesPage::exportTree()
{
    Prompts &prompts = *m_prompts;
    const QString path =
        prompts.saveFileName(this, exportTitle(), kTreeFileName, tr("Дерево ORV.CAM (*.zorare)"));
    if (path.isEmpty())
        return;

    enum { kWithPasswords = 0, kWithoutPasswords = 1 };
    const QVector<Prompts::Choice> choices{
        {tr("С паролями…"), QMessageBox::AcceptRole},
        {tr("Без паролей"), QMessageBox::ActionRole},
    };
    const int choice = prompts.question(
        this, exportTitle(),
        tr("Сохранить всё дерево: группы, устройства, свои названия каналов и виды — для "
           "переноса на другой компьютер.\n\nПароли устройств открытым текстом в файл не "
           "пишутся.\n«С паролями» — пароли сохраняются зашифрованными, при импорте программа "
           "спросит пароль файла.\n«Без паролей» — на другом компьютере пароли нужно будет "
           "ввести заново."),
        choices, kWithPasswords);
    if (choice != kWithPasswords && choice != kWithoutPasswords)
        return;

    QString passphrase;
    if (choice == kWithPasswords &&
        !prompts.askPassphrase(this, passphraseTitle(),
                               tr("Придумайте пароль для файла переноса. Без него пароли "
                                  "устройств из файла не восстановить."),
                               true, &passphrase))
        return;

    QByteArray bytes;
    {
        const WaitCursor wait;
        bytes = store->exportTree(passphrase);
    }
    passphrase.clear();

    if (!KeptFile::save(path, bytes).isEmpty()) {
        prompts.warning(this, exportTitle(), tr("Не удалось записать файл."));
        return;
    }
    prompts.information(this, exportTitle(),
                        tr("Дерево сохранено: устройств %1, групп %2.\n\nНа другом компьютере: "
                           "«Устройства» → «Импорт» → выберите этот файл.")
                            .arg(store->devices.size())
                            .arg(store->groups.size()));
}

void DevicesPage::importTreeFile(DeviceStore *store, QWidget *parent, const QString &path)
{
    DialogPrompts prompts;
    importTreeFile(store, parent, path, prompts);
}

void DevicesPage::importTreeFile(DeviceStore *store, QWidget *parent, const QString &path,
                                 Prompts &prompts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompts.warning(parent, importTitle(), file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    DeviceStore::ImportStat stat;
    bool wrongPassphrase = false;
    QString error;
    bool imported = false;
    bool done = false; // an import with a passphrase succeeded or failed for good

    if (DeviceStore::treeHasPasswords(bytes)) {
        bool cancelled = false;
        for (int attempt = 0; attempt < kMaxPassphraseAttempts && !done; ++attempt) {
            const QString text =
                attempt == 0 ? tr("Пароли устройств в файле зашифрованы. Введите пароль файла "
                                  "(«Отмена» — импортировать без паролей).")
                             : tr("Неверный пароль файла. Попробуйте ещё раз.");
            QString passphrase;
            // Cancel is no failure: the devices come without their passwords.
            if (!prompts.askPassphrase(parent, passphraseTitle(), text, false, &passphrase)) {
                cancelled = true;
                break;
            }
            imported = runImport(store, bytes, passphrase, &stat, &wrongPassphrase, &error);
            done = imported || !wrongPassphrase;
        }
        if (!done && !cancelled) {
            // Every attempt had a wrong passphrase: nothing is imported.
            reportImportFailure(prompts, parent, QString());
            return;
        }
    }
    if (!done)
        imported = runImport(store, bytes, QString(), &stat, &wrongPassphrase, &error);

    if (imported)
        prompts.information(parent, importTitle(), importReport(stat));
    else
        reportImportFailure(prompts, parent, error);
}
