#include "common/ConfigDir.h"
#include "common/FileBytes.h"
#include "common/PlainProtector.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/KeyProtector.h"
#include "devices/DevicesPage.h"
#include "devices/PassphraseDialog.h"
#include "devices/ScriptedPrompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString kPassphrase = QStringLiteral("секрет-42");
const QString kExportTitle = QStringLiteral("Экспорт дерева");
const QString kImportTitle = QStringLiteral("Импорт дерева");
const QString kPassTitle = QStringLiteral("Пароль файла");
const QString kFirstAsk = QStringLiteral("Пароли устройств в файле зашифрованы. Введите пароль "
                                         "файла («Отмена» — импортировать без паролей).");
const QString kAskAgain = QStringLiteral("Неверный пароль файла. Попробуйте ещё раз.");
const QString kUnreadable = QStringLiteral("Не удалось прочитать файл.");
// Every modal wait of a test ends by this time at the latest.
constexpr int kModalWayOutMs = 5000;
constexpr int kModalPollMs = 20;

// Two devices with passwords in one group, and one view.
void fillSource(DeviceStore &store)
{
    const QString site = store.addGroup(QStringLiteral("Объект"), QString());
    DeviceInfo a;
    a.name = QStringLiteral("Вход");
    a.host = QStringLiteral("127.0.0.71");
    a.password = QStringLiteral("пароль-входа");
    a.group = site;
    store.addDevice(a);
    DeviceInfo b;
    b.name = QStringLiteral("Двор");
    b.host = QStringLiteral("127.0.0.72");
    b.password = QStringLiteral("Yard#2024");
    store.addDevice(b);
    store.currentView = store.addView(QStringLiteral("Все"), QStringLiteral("2x2"));
}

// Runs while a real modal dialog is open: calls act with the active modal
// widget once one shows, and closes whatever is still open after
// kModalWayOutMs, so a test never hangs on a dialog.
class ModalDriver : public QObject {
    Q_OBJECT

public:
    explicit ModalDriver(std::function<void(QWidget *)> act) : m_act(std::move(act))
    {
        m_poll.setInterval(kModalPollMs);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (!m_acted) {
                m_acted = true;
                m_act(modal);
            } else if (m_deadline.hasExpired(kModalWayOutMs)) {
                modal->close();
            }
        });
        m_deadline.start();
        m_poll.start();
    }
    bool acted() const { return m_acted; }

private:
    std::function<void(QWidget *)> m_act;
    QTimer m_poll;
    QElapsedTimer m_deadline;
    bool m_acted = false;
};

} // namespace

class tst_TreeFileTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportWithPasswords();
    void exportWithoutPasswords();
    void exportStopsWhenCancelled_data();
    void exportStopsWhenCancelled();
    void exportToUnwritablePlace();

    void importAsksAndReports();
    void wrongPassphraseThreeTimes();
    void rightPassphraseOnThirdAttempt();
    void cancelImportsWithoutPasswords_data();
    void cancelImportsWithoutPasswords();
    void secondImportReportsSkipped();
    void importFailures();
    void startUpImportWithoutParent();

    void passphraseValidation_data();
    void passphraseValidation();
    void passphraseRows();
    void askPassphraseModal();

private:
    void useComputer(const QString &dir);
    // Exports the source registry into a file through the page.
    QString exportFile(bool withPasswords);

    std::unique_ptr<QTemporaryDir> m_source;
    std::unique_ptr<QTemporaryDir> m_target;
    std::unique_ptr<QTemporaryDir> m_files;
};

void tst_TreeFileTransfer::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
}

void tst_TreeFileTransfer::init()
{
    m_source = std::make_unique<QTemporaryDir>();
    m_target = std::make_unique<QTemporaryDir>();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_source->isValid() && m_target->isValid() && m_files->isValid());
    useComputer(m_source->path());
}

void tst_TreeFileTransfer::cleanup()
{
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    m_source.reset();
    m_target.reset();
    m_files.reset();
}

void tst_TreeFileTransfer::useComputer(const QString &dir)
{
    useConfigDir(dir);
    Crypto::resetLocalKeyForTests(std::make_unique<PlainProtector>());
}

QString tst_TreeFileTransfer::exportFile(bool withPasswords)
{
    DeviceStore source;
    fillSource(source);
    DevicesPage page(&source, nullptr);
    ScriptedPrompts prompts;
    page.setPrompts(&prompts);
    const QString path = m_files->filePath(QStringLiteral("tree.zorare"));
    prompts.saveNames.enqueue(path);
    prompts.answers.enqueue(withPasswords ? 0 : 1);
    prompts.passphrases.enqueue(kPassphrase);
    page.exportTree();
    return path;
}

// ------------------------------------------------------------------ export

void tst_TreeFileTransfer::exportWithPasswords()
{
    DeviceStore store;
    fillSource(store);
    DevicesPage page(&store, nullptr);
    ScriptedPrompts prompts;
    page.setPrompts(&prompts);
    const QString path = m_files->filePath(QStringLiteral("tree.zorare"));
    prompts.saveNames.enqueue(path);
    prompts.answers.enqueue(0);
    prompts.passphrases.enqueue(kPassphrase);

    page.exportTree();

    QCOMPARE(prompts.kinds(), (QStringList{"save", "question", "passphrase", "information"}));
    const auto save = prompts.of(QStringLiteral("save")).first();
    QCOMPARE(save.title, kExportTitle);
    QCOMPARE(save.proposedName, QStringLiteral("zorare-devices.zorare"));
    QCOMPARE(save.filter, QStringLiteral("Дерево ORV.CAM (*.zorare)"));

    const auto question = prompts.of(QStringLiteral("question")).first();
    QCOMPARE(question.title, kExportTitle);
    QCOMPARE(question.text,
             QStringLiteral(
                 "Сохранить всё дерево: группы, устройства, свои названия каналов и виды — для "
                 "переноса на другой компьютер.\n\nПароли устройств открытым текстом в файл не "
                 "пишутся.\n«С паролями» — пароли сохраняются зашифрованными, при импорте "
                 "программа спросит пароль файла.\n«Без паролей» — на другом компьютере пароли "
                 "нужно будет ввести заново."));
    QCOMPARE(question.choices.size(), 2);
    QCOMPARE(question.choices.at(0).text, QStringLiteral("С паролями…"));
    QCOMPARE(question.choices.at(0).role, QMessageBox::AcceptRole);
    QCOMPARE(question.choices.at(1).text, QStringLiteral("Без паролей"));
    QCOMPARE(question.choices.at(1).role, QMessageBox::ActionRole);
    QCOMPARE(question.defaultChoice, 0);

    const auto ask = prompts.of(QStringLiteral("passphrase")).first();
    QCOMPARE(ask.title, kPassTitle);
    QVERIFY(ask.confirm);
    QCOMPARE(ask.text, QStringLiteral("Придумайте пароль для файла переноса. Без него пароли "
                                      "устройств из файла не восстановить."));

    const auto done = prompts.of(QStringLiteral("information")).first();
    QCOMPARE(done.title, kExportTitle);
    QCOMPARE(done.text, QStringLiteral("Дерево сохранено: устройств 2, групп 1.\n\nНа другом "
                                       "компьютере: «Устройства» → «Импорт» → выберите этот "
                                       "файл."));
    for (const auto &s : prompts.shown) {
        QCOMPARE(s.parent, &page);
        QVERIFY2(!s.waitCursor, qPrintable(s.kind));
    }

    const QByteArray bytes = readBytes(path);
    QVERIFY(DeviceStore::looksLikeTree(bytes));
    QVERIFY(DeviceStore::treeHasPasswords(bytes));
    for (const DeviceInfo &d : store.devices)
        QVERIFY(!bytes.contains(d.password.toUtf8()));
}

void tst_TreeFileTransfer::exportWithoutPasswords()
{
    const QString path = exportFile(false);
    const QByteArray bytes = readBytes(path);
    QVERIFY(DeviceStore::looksLikeTree(bytes));
    QVERIFY(!bytes.contains("passExport"));

    // No passphrase prompt at export, and none at import.
    DeviceStore store;
    DevicesPage page(&store, nullptr);
    ScriptedPrompts prompts;
    page.setPrompts(&prompts);
    prompts.saveNames.enqueue(m_files->filePath(QStringLiteral("second.zorare")));
    prompts.answers.enqueue(1);
    page.exportTree();
    QCOMPARE(prompts.kinds(), (QStringList{"save", "question", "information"}));

    useComputer(m_target->path());
    DeviceStore target;
    ScriptedPrompts importPrompts;
    DevicesPage::importTreeFile(&target, nullptr, path, importPrompts);
    QCOMPARE(importPrompts.kinds(), QStringList{"information"});
    QCOMPARE(importPrompts.shown.first().text,
             QStringLiteral("Добавлено устройств: 2, групп: 1, видов: 1."));
}

void tst_TreeFileTransfer::exportStopsWhenCancelled_data()
{
    QTest::addColumn<bool>("giveName");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("kinds");
    QTest::newRow("no file name") << false << 0 << QStringList{"save"};
    QTest::newRow("question cancelled")
        << true << int(Prompts::kCancelled) << QStringList{"save", "question"};
    QTest::newRow("passphrase cancelled")
        << true << 0 << QStringList{"save", "question", "passphrase"};
}

void tst_TreeFileTransfer::exportStopsWhenCancelled()
{
    QFETCH(bool, giveName);
    QFETCH(int, answer);
    QFETCH(QStringList, kinds);

    DeviceStore store;
    fillSource(store);
    DevicesPage page(&store, nullptr);
    ScriptedPrompts prompts; // the passphrase prompt is cancelled: no answer scripted
    page.setPrompts(&prompts);
    const QString path = m_files->filePath(QStringLiteral("tree.zorare"));
    if (giveName)
        prompts.saveNames.enqueue(path);
    prompts.answers.enqueue(answer);

    page.exportTree();
    QCOMPARE(prompts.kinds(), kinds);
    QVERIFY(!QFile::exists(path));
}

void tst_TreeFileTransfer::exportToUnwritablePlace()
{
    DeviceStore store;
    fillSource(store);
    DevicesPage page(&store, nullptr);
    ScriptedPrompts prompts;
    page.setPrompts(&prompts);
    // A folder that cannot exist: its parent is a regular file.
    const QString blocker = m_files->filePath(QStringLiteral("blocker"));
    writeBytes(blocker, QByteArrayLiteral("earlier content"));
    prompts.saveNames.enqueue(blocker + QStringLiteral("/tree.zorare"));
    prompts.answers.enqueue(1);

    page.exportTree();
    QCOMPARE(prompts.kinds(), (QStringList{"save", "question", "warning"}));
    QCOMPARE(prompts.shown.last().title, kExportTitle);
    QCOMPARE(prompts.shown.last().text, QStringLiteral("Не удалось записать файл."));
    QCOMPARE(readBytes(blocker), QByteArrayLiteral("earlier content"));
}

// ------------------------------------------------------------------ import

void tst_TreeFileTransfer::importAsksAndReports()
{
    const QString path = exportFile(true);
    useComputer(m_target->path());
    DeviceStore target;
    QVector<bool> waitDuringImport;
    connect(&target, &DeviceStore::devicesChanged, this, [&] {
        const QCursor *cursor = QApplication::overrideCursor();
        waitDuringImport.append(cursor && cursor->shape() == Qt::WaitCursor);
    });
    ScriptedPrompts prompts;
    prompts.passphrases.enqueue(kPassphrase);

    DevicesPage::importTreeFile(&target, nullptr, path, prompts);

    QCOMPARE(prompts.kinds(), (QStringList{"passphrase", "information"}));
    const auto ask = prompts.shown.at(0);
    QCOMPARE(ask.title, kPassTitle);
    QCOMPARE(ask.text, kFirstAsk);
    QVERIFY(!ask.confirm);
    QCOMPARE(ask.parent, nullptr);
    const auto report = prompts.shown.at(1);
    QCOMPARE(report.title, kImportTitle);
    QCOMPARE(report.text, QStringLiteral("Добавлено устройств: 2, групп: 1, видов: 1."));
    QCOMPARE(report.parent, nullptr);
    QVERIFY(!report.waitCursor);
    QCOMPARE(waitDuringImport, QVector<bool>{true});

    QCOMPARE(target.devices.size(), 2);
    QCOMPARE(target.devices.at(0).password, QStringLiteral("пароль-входа"));
    QCOMPARE(target.devices.at(1).password, QStringLiteral("Yard#2024"));
    QVERIFY(QFile::exists(target.path));
}

void tst_TreeFileTransfer::wrongPassphraseThreeTimes()
{
    const QString path = exportFile(true);
    useComputer(m_target->path());
    DeviceStore target;
    QSignalSpy changed(&target, &DeviceStore::devicesChanged);
    ScriptedPrompts prompts;
    for (const char *wrong : {"первый", "второй", "третий"})
        prompts.passphrases.enqueue(QString::fromUtf8(wrong));
    prompts.passphrases.enqueue(kPassphrase); // a fourth attempt must not be offered

    DevicesPage::importTreeFile(&target, nullptr, path, prompts);

    QCOMPARE(prompts.kinds(), (QStringList{"passphrase", "passphrase", "passphrase", "warning"}));
    QCOMPARE(prompts.shown.at(0).text, kFirstAsk);
    QCOMPARE(prompts.shown.at(1).text, kAskAgain);
    QCOMPARE(prompts.shown.at(2).text, kAskAgain);
    QCOMPARE(prompts.shown.at(3).title, kImportTitle);
    QCOMPARE(prompts.shown.at(3).text, kUnreadable);
    QVERIFY(target.devices.isEmpty());
    QVERIFY(target.groups.isEmpty());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(target.path));
}

void tst_TreeFileTransfer::rightPassphraseOnThirdAttempt()
{
    const QString path = exportFile(true);
    useComputer(m_target->path());
    DeviceStore target;
    ScriptedPrompts prompts;
    prompts.passphrases.enqueue(QStringLiteral("123")); // short is fine when asked
    prompts.passphrases.enqueue(QStringLiteral("другой"));
    prompts.passphrases.enqueue(kPassphrase);

    DevicesPage::importTreeFile(&target, nullptr, path, prompts);

    QCOMPARE(prompts.kinds(),
             (QStringList{"passphrase", "passphrase", "passphrase", "information"}));
    QCOMPARE(prompts.shown.last().text,
             QStringLiteral("Добавлено устройств: 2, групп: 1, видов: 1."));
    QCOMPARE(target.devices.at(1).password, QStringLiteral("Yard#2024"));
}

void tst_TreeFileTransfer::cancelImportsWithoutPasswords_data()
{
    QTest::addColumn<int>("wrongFirst");
    QTest::newRow("cancel at once") << 0;
    QTest::newRow("cancel after a wrong passphrase") << 1;
    QTest::newRow("cancel after two wrong passphrases") << 2;
}

void tst_TreeFileTransfer::cancelImportsWithoutPasswords()
{
    QFETCH(int, wrongFirst);
    const QString path = exportFile(true);
    useComputer(m_target->path());
    DeviceStore target;
    ScriptedPrompts prompts;
    for (int i = 0; i < wrongFirst; ++i)
        prompts.passphrases.enqueue(QStringLiteral("неверный"));
    prompts.passphrases.enqueue(std::nullopt);

    DevicesPage::importTreeFile(&target, nullptr, path, prompts);

    QCOMPARE(prompts.of(QStringLiteral("passphrase")).size(), wrongFirst + 1);
    QCOMPARE(prompts.of(QStringLiteral("warning")).size(), 0);
    QCOMPARE(prompts.shown.last().kind, QStringLiteral("information"));
    QCOMPARE(prompts.shown.last().text,
             QStringLiteral("Добавлено устройств: 2, групп: 1, видов: 1.\n"
                            "Без пароля (введите вручную): 2."));
    QCOMPARE(target.devices.size(), 2);
    for (const DeviceInfo &d : target.devices)
        QVERIFY(d.password.isEmpty());
}

void tst_TreeFileTransfer::secondImportReportsSkipped()
{
    const QString path = exportFile(true);
    useComputer(m_target->path());
    DeviceStore target;
    ScriptedPrompts first;
    first.passphrases.enqueue(kPassphrase);
    DevicesPage::importTreeFile(&target, nullptr, path, first);

    ScriptedPrompts second;
    second.passphrases.enqueue(std::nullopt);
    DevicesPage::importTreeFile(&target, nullptr, path, second);
    QCOMPARE(second.shown.last().kind, QStringLiteral("information"));
    // Present devices are skipped before their passwords are looked at.
    QCOMPARE(second.shown.last().text,
             QStringLiteral("Добавлено устройств: 0, групп: 0, видов: 0.\n"
                            "Уже были (пропущены): 2."));
    QCOMPARE(target.devices.at(0).password, QStringLiteral("пароль-входа"));
}

void tst_TreeFileTransfer::importFailures()
{
    DeviceStore target;
    const QString missing = m_files->filePath(QStringLiteral("нет такого.zorare"));
    QFile probe(missing);
    QVERIFY(!probe.open(QIODevice::ReadOnly));
    ScriptedPrompts prompts;
    DevicesPage::importTreeFile(&target, nullptr, missing, prompts);
    QCOMPARE(prompts.kinds(), QStringList{"warning"});
    QCOMPARE(prompts.shown.last().title, kImportTitle);
    QCOMPARE(prompts.shown.last().text, probe.errorString());
    QVERIFY(!prompts.shown.last().text.isEmpty());

    ScriptedPrompts notTree;
    DevicesPage::importTreeFile(&target, nullptr,
                                QStringLiteral(VISTORA_TEST_DATA "/not_a_tree.json"), notTree);
    QCOMPARE(notTree.kinds(), QStringList{"warning"});
    QCOMPARE(notTree.shown.last().title, kImportTitle);
    QCOMPARE(notTree.shown.last().text, QStringLiteral("Это не файл переноса ORV.CAM."));
    QVERIFY(target.devices.isEmpty());
}

// Start-up imports before any window exists: the real boxes have no parent.
void tst_TreeFileTransfer::startUpImportWithoutParent()
{
    const QString path = exportFile(false);
    useComputer(m_target->path());
    DeviceStore target;
    QString title;
    QString text;
    bool hadParent = true;
    ModalDriver driver([&](QWidget *modal) {
        title = modal->windowTitle();
        hadParent = modal->parentWidget() != nullptr;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            text = box->text();
        modal->close();
    });

    DevicesPage::importTreeFile(&target, nullptr, path);

    QVERIFY(driver.acted());
    QCOMPARE(title, kImportTitle);
    QCOMPARE(text, QStringLiteral("Добавлено устройств: 2, групп: 1, видов: 1."));
    QVERIFY(!hadParent);
    QCOMPARE(target.devices.size(), 2);
}

// ------------------------------------------------------- passphrase prompt

void tst_TreeFileTransfer::passphraseValidation_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("again");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");

    const QString tooShort = QStringLiteral("Не короче 6 символов");
    const QString differ = QStringLiteral("Пароли не совпадают");
    QTest::newRow("5 characters") << true << "12345"
                                  << "12345" << false << tooShort;
    QTest::newRow("6 characters") << true << "123456"
                                  << "123456" << true << QString();
    QTest::newRow("6 Cyrillic characters") << true << "пароль"
                                           << "пароль" << true << QString();
    QTest::newRow("confirmation differs") << true << "1234567"
                                          << "1234568" << false << differ;
    QTest::newRow("confirmation empty") << true << "1234567"
                                        << "" << false << differ;
    QTest::newRow("short beats differing") << true << "123"
                                           << "999" << false << tooShort;
    QTest::newRow("asked: empty") << false << ""
                                  << "" << false << QString();
    QTest::newRow("asked: one character") << false << "1"
                                          << "" << true << QString();
    QTest::newRow("asked: hidden row ignored") << false << "abc"
                                               << "xyz" << true << QString();
}

void tst_TreeFileTransfer::passphraseValidation()
{
    QFETCH(bool, confirm);
    QFETCH(QString, passphrase);
    QFETCH(QString, again);
    QFETCH(bool, accepted);
    QFETCH(QString, error);

    PassphraseDialog dialog(nullptr, kPassTitle, QStringLiteral("Текст"), confirm);
    dialog.show();
    auto *first = dialog.findChild<QLineEdit *>(QStringLiteral("passphrase"));
    auto *second = dialog.findChild<QLineEdit *>(QStringLiteral("confirmation"));
    auto *errorLabel = dialog.findChild<QLabel *>(QStringLiteral("error"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
    QVERIFY(first && second && errorLabel && buttons);
    first->setText(passphrase);
    second->setText(again);

    buttons->button(QDialogButtonBox::Ok)->click();

    QCOMPARE(errorLabel->text(), error);
    QCOMPARE(dialog.isVisible(), !accepted);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (accepted)
        QCOMPARE(dialog.passphrase(), passphrase);
}

void tst_TreeFileTransfer::passphraseRows()
{
    for (const bool confirm : {true, false}) {
        PassphraseDialog dialog(nullptr, kPassTitle, QStringLiteral("Объяснение"), confirm);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), kPassTitle);
        QVERIFY(dialog.minimumWidth() >= 420);
        auto *first = dialog.findChild<QLineEdit *>(QStringLiteral("passphrase"));
        auto *second = dialog.findChild<QLineEdit *>(QStringLiteral("confirmation"));
        QCOMPARE(first->echoMode(), QLineEdit::Password);
        QCOMPARE(second->echoMode(), QLineEdit::Password);
        QCOMPARE(second->isVisible(), confirm);
        QStringList labels;
        for (const QLabel *label : dialog.findChildren<QLabel *>()) {
            if (label->isVisible())
                labels.append(label->text());
        }
        QVERIFY(labels.contains(QStringLiteral("Объяснение")));
        QVERIFY(labels.contains(QStringLiteral("Пароль файла:")));
        QCOMPARE(labels.contains(QStringLiteral("Ещё раз:")), confirm);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("error"))->styleSheet(),
                 QStringLiteral("color:#e74c3c"));
    }
}

// The real modal run: OK hands out the passphrase, Cancel leaves *out alone.
void tst_TreeFileTransfer::askPassphraseModal()
{
    QString out = QStringLiteral("не тронут");
    {
        ModalDriver typeAndConfirm([](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("passphrase"))->setText(kPassphrase);
            modal->findChild<QLineEdit *>(QStringLiteral("confirmation"))->setText(kPassphrase);
            modal->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))
                ->button(QDialogButtonBox::Ok)
                ->click();
        });
        QVERIFY(PassphraseDialog::ask(nullptr, kPassTitle, QStringLiteral("Текст"), true, &out));
        QVERIFY(typeAndConfirm.acted());
        QCOMPARE(out, kPassphrase);
    }

    out = QStringLiteral("не тронут");
    {
        ModalDriver cancel([](QWidget *modal) {
            modal->findChild<QLineEdit *>(QStringLiteral("passphrase"))->setText(kPassphrase);
            modal->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))
                ->button(QDialogButtonBox::Cancel)
                ->click();
        });
        QVERIFY(!PassphraseDialog::ask(nullptr, kPassTitle, QStringLiteral("Текст"), false, &out));
        QVERIFY(cancel.acted());
        QCOMPARE(out, QStringLiteral("не тронут"));
    }
}

QTEST_MAIN(tst_TreeFileTransfer)
#include "tst_TreeFileTransfer.moc"
