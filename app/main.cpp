// The program's entry point: configures the framework, loads the registry,
// checks its access seal, logs a user in, imports a tree file named on the
// command line, shows the main window, and after the event loop tears down in
// an order that lets PTZ cameras still moving get their stop and decoders end
// before the network layer and the registry go away.
//
// Environment: VISTORA_CONFIG_DIR (configuration directory; settings become
// INI files there), VISTORA_DEBUG (verbose FFmpeg logging), VISTORA_DOCSHOTS
// (documentation screenshot run into that folder).
//
// VISTORA_TEST_DIALOGS is for the start-up tests only, which run this program
// as a person would but have nobody to answer its modal windows. When it is
// set, every window and dialog that appears, and every page a stacked widget
// switches to, is written as one line beginning "[vistora-test]" to standard
// error, and every dialog is answered as by a person who declines: a message
// box with its No, Cancel or only button, any other dialog with Cancel. Set
// to "unanswered", the dialogs are written and left open, as by a person who
// has walked away.
//
// VISTORA_TEST_END_BOUND_MS is for the ending tests only: the bound on the
// ending the system asks for, in milliseconds, in place of the 80 s a test
// cannot wait for.

#include "core/ConfigDir.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/DisplayLoss.h"
#include "core/HeldLock.h"
#include "core/LoginDialog.h"
#include "core/ProcessSetup.h"
#include "core/SettingsFile.h"
#include "core/SmallDialogs.h"
#include "core/StreamLog.h"
#include "core/TerminationWatch.h"
#include "core/Theme.h"
#include "core/WorkerThreads.h"
#include "devices/DevicesPage.h"
#include "protocols/PtzDrain.h"
#include "protocols/VendorAddresses.h"
#include "settings/Autostart.h"
#include "settings/DocShots.h"
#include "shell/MainWindow.h"
#include "video/AudioOutput.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStackedWidget>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

const QString kOrganisation = QStringLiteral("Vistora");
const QString kApplication = QStringLiteral("Vistora");
const QString kDisplayName = QStringLiteral("ORV.CAM Viewer");
const QString kVersion = QStringLiteral("1.0.0");
const QString kAdminRole = QStringLiteral("admin");
const QString kHwOff = QStringLiteral("off");
const QString kTreeFileSuffix = QStringLiteral(".zorare");
const QString kLockFileName = QStringLiteral("/vistora.lock");

constexpr char kConfigDirVar[] = "VISTORA_CONFIG_DIR";
constexpr char kDebugVar[] = "VISTORA_DEBUG";
constexpr char kDocShotsVar[] = "VISTORA_DOCSHOTS";
constexpr char kTestDialogsVar[] = "VISTORA_TEST_DIALOGS";
constexpr char kTestDialogsUnanswered[] = "unanswered";
constexpr char kTestEndBoundVar[] = "VISTORA_TEST_END_BOUND_MS";

constexpr int kStencilBits = 8;
constexpr int kDecoderWaitMs = 3000;
// Probe steps, stream guesses and the device dialog's checks give up at once
// when told; a name lookup in progress is the longest they may still take.
constexpr int kWorkerWaitMs = 5000;
constexpr int kFinaliserWaitMs = 60000;
// The stops of PTZ cameras still moving when the windows went, all together.
constexpr int kPtzStopWaitMs = 1000;
// The whole ending the system asked for, past the waits above (recordings
// take the longest) and within the time a system shutdown gives a program
// before it kills it.
constexpr int kTerminationBoundMs = 80000;

constexpr int kExitBlocked = 1;
constexpr int kExitNormal = 0;
// As the window system's own ending of a process whose display went away.
constexpr int kExitDisplayLost = 1;

// ------------------------------------------------------------- test answers

void testLine(const QString &text)
{
    const QByteArray line = "[vistora-test] " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// The button a person who declines would press.
QAbstractButton *decliningButton(QMessageBox *box)
{
    const QList<QAbstractButton *> buttons = box->buttons();
    for (QAbstractButton *button : buttons) {
        const QMessageBox::ButtonRole role = box->buttonRole(button);
        if (role == QMessageBox::RejectRole || role == QMessageBox::NoRole)
            return button;
    }
    return buttons.isEmpty() ? nullptr : buttons.first();
}

class TestDialogAnswers : public QObject {
    Q_OBJECT

public:
    explicit TestDialogAnswers(bool answer) : answer(answer) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            testLine(QStringLiteral("dialog QMessageBox \"%1\" %2")
                         .arg(box->windowTitle(), oneLine(box->text())));
            if (!answer)
                return false;
            const QPointer<QMessageBox> guard(box);
            QTimer::singleShot(0, box, [guard] {
                if (QAbstractButton *button = guard ? decliningButton(guard) : nullptr)
                    button->click();
            });
        } else if (auto *dialog = qobject_cast<QDialog *>(widget)) {
            testLine(QStringLiteral("dialog %1 \"%2\"")
                         .arg(QString::fromLatin1(dialog->metaObject()->className()),
                              dialog->windowTitle()));
            if (answer)
                QTimer::singleShot(0, dialog, &QDialog::reject);
        } else if (widget->isWindow()) {
            testLine(QStringLiteral("window %1 \"%2\" %3")
                         .arg(QString::fromLatin1(widget->metaObject()->className()),
                              widget->windowTitle(),
                              widget->isMinimized() ? QStringLiteral("minimized")
                                                    : QStringLiteral("normal")));
        } else if (qobject_cast<QStackedWidget *>(widget->parentWidget())) {
            testLine(QStringLiteral("page %1 %2")
                         .arg(QString::fromLatin1(widget->metaObject()->className()),
                              widget->objectName()));
        }
        return false;
    }

private:
    const bool answer;
};

// ------------------------------------------------------------ display lost

// What the ending without a display keeps: set while run() holds them, on
// the GUI thread.
struct Running {
    HeldLock *lock = nullptr;
    QPointer<MainWindow> window;
};
Running running;

[[noreturn]] void endWithoutDisplay();

// The ending without a display armed for as long as the lock is held.
class DisplayWatch {
public:
    explicit DisplayWatch(HeldLock *lock)
    {
        running.lock = lock;
        DisplayLoss::watch(endWithoutDisplay);
    }
    ~DisplayWatch()
    {
        DisplayLoss::watch(nullptr);
        running = Running();
    }
    DisplayWatch(const DisplayWatch &) = delete;
    DisplayWatch &operator=(const DisplayWatch &) = delete;
};

// The display went away (DisplayLoss): no window can close or ask any more,
// and no event loop may turn (each would end the process at once), so the
// window keeps what it keeps at every exit without its windows, recordings
// are finished and the lock is given back; moving PTZ cameras get no stop,
// which needs the loop. Then the process ends without tearing down what its
// threads still use.
[[noreturn]] void endWithoutDisplay()
{
    StreamLog::write(QStringLiteral("Выход: связь с дисплеем потеряна"));
    const bool onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    if (onGuiThread && running.window)
        running.window->endWithoutDisplay();
    StreamDecoder::waitFinalizers(kFinaliserWaitMs);
    if (onGuiThread && running.lock)
        running.lock->release();
    ProcessSetup::endByTerminationRequest();
    std::_Exit(kExitDisplayLost);
}

// --------------------------------------------------------------- start-up

int terminationBoundMs()
{
    bool given = false;
    const int testBound = qEnvironmentVariableIntValue(kTestEndBoundVar, &given);
    return given && testBound > 0 ? testBound : kTerminationBoundMs;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QString::number(signal);
    }
}

void configureFramework()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(kOrganisation);
    QCoreApplication::setApplicationName(kApplication);
    SettingsFile::install(qEnvironmentVariable(kConfigDirVar));
}

void describeApplication(QApplication &app)
{
    QApplication::setApplicationDisplayName(kDisplayName);
    QApplication::setApplicationVersion(kVersion);
    QIcon icon(QStringLiteral(":/app_icon.png"));
    icon.addFile(QStringLiteral(":/app_icon_512.png"), QSize(), QIcon::Normal, QIcon::Off);
    app.setWindowIcon(icon);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

// A missing catalogue only leaves the framework's own texts in English.
void installTranslations(QApplication &app)
{
    const QString besideProgram = QCoreApplication::applicationDirPath() + QLatin1String("/translations");
    const QString ofQt = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    for (const QString &name : {QStringLiteral("qtbase_ru"), QStringLiteral("qtmultimedia_ru")}) {
        auto *translator = new QTranslator(&app);
        if (translator->load(name, besideProgram) || translator->load(name, ofQt))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// The first argument after the program that ends in ".zorare" (any letter
// case) and names an existing file; empty when none does.
QString treeFileArgument(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.endsWith(kTreeFileSuffix, Qt::CaseInsensitive) && QFileInfo(argument).isFile())
            return argument;
    }
    return QString();
}

void warn(const QString &title, const QString &text)
{
    SmallDialogs::message(QMessageBox::Warning, nullptr, title, text);
}

enum class InstanceLock { Taken, HeldByOther, Unavailable };

// One instance per configuration directory: two would overwrite each other's
// registry. A lock that cannot be made for another reason than a running
// owner does not stop the start.
InstanceLock takeInstanceLock(QLockFile &lock)
{
    // Only a dead owner makes a lock stale, never its age: a long-running
    // instance keeps its lock.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return InstanceLock::Taken;
    return lock.error() == QLockFile::LockFailedError ? InstanceLock::HeldByOther
                                                      : InstanceLock::Unavailable;
}

void reportAlreadyRunning(const QString &treeFile)
{
    QString text = QObject::tr("Программа ORV.CAM Viewer уже запущена.");
    if (!treeFile.isEmpty())
        text += QObject::tr("\n\nФайл «%1» не импортирован: закройте программу и откройте файл "
                            "снова.")
                    .arg(QDir::toNativeSeparators(treeFile));
    SmallDialogs::message(QMessageBox::Information, nullptr, kDisplayName, text);
}

void reportBlocked(const DeviceStore &store)
{
    SmallDialogs::message(
        QMessageBox::Critical, nullptr, QObject::tr("Настройки доступа"),
        QObject::tr("Настройки пользователей и доступа изменены вне программы (или удалены), "
                    "восстановить сохранённые не удалось. Запуск заблокирован.\n\nОбратитесь к "
                    "администратору. Сброс пользователей: удалить раздел «security» в файле\n%1\n"
                    "и раздел «security» в настройках программы (%2).")
            .arg(QDir::toNativeSeparators(store.path),
                 QDir::toNativeSeparators(QSettings().fileName())));
}

// The local key that sealed the access section is not here (or another one
// is): a configuration moved to another computer or account without its key.
// Nobody can be checked without it, so the start stays refused; what helps is
// bringing the key over, not deleting the users, which comes last.
void reportKeyMissing(const DeviceStore &store)
{
    SmallDialogs::message(
        QMessageBox::Critical, nullptr, QObject::tr("Настройки доступа"),
        QObject::tr("Пользователей и права доступа нельзя проверить: локального ключа программы, "
                    "которым они защищены, здесь нет или он другой. Так бывает, когда настройки "
                    "перенесены на другой компьютер или в другую учётную запись без ключа. "
                    "Запуск заблокирован, настройки доступа не изменялись.\n\nПеренесите ключ "
                    "вместе с настройками: файл «secret.key» из прежней папки настроек в "
                    "папку\n%1\nЕсли ключ хранился в связке ключей рабочего стола, нужна и её "
                    "запись «%2»: перенесите связку ключей прежнего пользователя. "
                    "Затем запустите программу снова.\n\nЕсли прежнего ключа не осталось, "
                    "пользователей придётся создать заново: администратор удаляет раздел "
                    "«security» в файле\n%3\nи в настройках программы (%4) — все пользователи "
                    "при этом удаляются.")
            .arg(QDir::toNativeSeparators(configDir()), kDisplayName,
                 QDir::toNativeSeparators(store.path),
                 QDir::toNativeSeparators(QSettings().fileName())));
}

// The key store that keeps the local key did not answer: the start stays
// refused, as the access section cannot be checked, but nothing was changed
// and nothing needs resetting.
void reportKeyStoreUnavailable()
{
    StreamLog::write(
        QStringLiteral("Запуск заблокирован: локальный ключ не получен, служба "
                       "хранения ключей рабочего стола не ответила или заблокирована"));
    SmallDialogs::message(
        QMessageBox::Critical, nullptr, QObject::tr("Настройки"),
        QObject::tr("Не удалось получить локальный ключ программы: служба хранения ключей рабочего "
                    "стола не ответила или заблокирована.\n\nЗапустите программу в сеансе "
                    "рабочего стола после входа (и разблокируйте связку ключей). Настройки "
                    "доступа не изменялись."));
}

void reportDamagedFile(const DeviceStore &store)
{
    const QString text = store.damagedFileWarning();
    if (!text.isEmpty())
        warn(QObject::tr("Настройки"), text);
}

// One message for the device passwords that did not open at load. Values of
// the older form are not blamed on another computer: this program cannot read
// that form anywhere.
void reportUnopenedPasswords(const DeviceStore &store)
{
    QStringList parts;
    if (store.undecryptedPasswords > 0)
        parts << QObject::tr("Не удалось расшифровать пароли устройств: %1.\n\nПароли шифруются "
                             "ключом этого компьютера и пользователя Windows/Linux. Если настройки "
                             "перенесены с другого компьютера, введите пароли заново или "
                             "используйте Экспорт/Импорт с паролем файла.")
                     .arg(store.undecryptedPasswords);
    if (store.unreadableLegacyPasswords > 0)
        parts << QObject::tr("Пароли устройств, сохранённые старой версией программы, не "
                             "прочитаны: %1.\n\nОни оставлены в файле настроек без изменений. "
                             "Введите эти пароли заново в свойствах устройств.")
                     .arg(store.unreadableLegacyPasswords);
    if (!parts.isEmpty())
        warn(QObject::tr("Пароли устройств"), parts.join(QStringLiteral("\n\n")));
}

struct Login {
    bool cancelled = false;
    QString user;
    QString role;
};

bool usersActive(const DeviceStore &store)
{
    return store.securityEnabled && !store.users.isEmpty();
}

Login logIn(DeviceStore &store, bool trayStart)
{
    Login login;
    if (!usersActive(store))
        return login;
    if (const DeviceStore::User *user = store.user(store.autoLogin)) {
        login.user = user->name;
        login.role = user->role;
        return login;
    }
    if (trayStart)
        return login; // the main window asks when it is first shown
    LoginDialog dialog(&store, QObject::tr("Вход"), false, nullptr);
    if (dialog.exec() != QDialog::Accepted) {
        login.cancelled = true;
        return login;
    }
    login.user = dialog.user;
    login.role = dialog.role;
    return login;
}

// A tree file changes the registry, so with users active it needs an
// administrator: the one logged in, or one who confirms now.
void importTreeFile(DeviceStore &store, const Login &login, const QString &path)
{
    if (usersActive(store) && login.role != kAdminRole) {
        LoginDialog confirm(&store, QObject::tr("Импорт дерева"), true, nullptr);
        if (confirm.exec() != QDialog::Accepted) {
            StreamLog::write(QStringLiteral("Импорт дерева из %1 пропущен: администратор не "
                                            "подтвердил")
                                 .arg(QDir::toNativeSeparators(path)));
            return;
        }
    }
    DevicesPage::importTreeFile(&store, nullptr, path);
}

// Everything between the application object and its destruction. The
// registry lives in here, so it is gone before the application.
int run(QApplication &app, int terminationFd)
{
    std::unique_ptr<TestDialogAnswers> testAnswers;
    if (qEnvironmentVariableIsSet(kTestDialogsVar)) {
        testAnswers = std::make_unique<TestDialogAnswers>(
            qEnvironmentVariable(kTestDialogsVar) != QLatin1String(kTestDialogsUnanswered));
        app.installEventFilter(testAnswers.get());
    }

    // A termination request ends the program the way the window's close does,
    // without its questions; before the window exists (a start-up message,
    // the login) it ends the start. Leaving every event loop ends whatever
    // dialog is open. Once the shutdown below has begun, it runs on as it is.
    TerminationWatch termination(terminationFd);
    QPointer<MainWindow> shown;
    bool shuttingDown = false;
    QObject::connect(&termination, &TerminationWatch::requested, [&shown, &shuttingDown] {
        StreamLog::write(QStringLiteral("Выход по запросу системы (сигнал завершения %1)")
                             .arg(signalName(ProcessSetup::terminationRequest())));
        if (shuttingDown)
            return;
        if (shown)
            shown->endSession();
        else
            QCoreApplication::quit();
    });

    VendorAddresses::install();
    describeApplication(app);
    installTranslations(app);
    Theme::apply(app);

    const QStringList arguments = QCoreApplication::arguments();
    const QString treeFile = treeFileArgument(arguments);

    makeOwnerOnlyFolder(configDir());
    const QString lockPath = configDir() + kLockFileName;
    QLockFile instanceLock(lockPath);
    const InstanceLock lockState = takeInstanceLock(instanceLock);
    if (lockState == InstanceLock::HeldByOther) {
        reportAlreadyRunning(treeFile);
        return kExitNormal;
    }
    std::unique_ptr<HeldLock> heldLock;
    if (lockState == InstanceLock::Taken)
        heldLock = std::make_unique<HeldLock>(instanceLock, lockPath);

    const DisplayWatch displayWatch(heldLock.get());

    AudioOutput::instance();
    StreamLog::init(qEnvironmentVariableIsSet(kDebugVar));
    if (lockState == InstanceLock::Unavailable)
        StreamLog::write(QStringLiteral("Файл блокировки %1 не создан (ошибка %2): второй запуск "
                                        "с этой папкой настроек не будет замечен")
                             .arg(QDir::toNativeSeparators(lockPath),
                                  QString::number(int(instanceLock.error()))));
    avformat_network_init();

    auto store = std::make_unique<DeviceStore>();
    store->load();
    if (store->blocked) {
        if (store->blockedWithoutKey &&
            Crypto::localKeyState() == Crypto::LocalKeyState::StoreUnavailable)
            reportKeyStoreUnavailable();
        else if (store->blockedWithoutKey || store->blockedByOtherKey)
            reportKeyMissing(*store);
        else
            reportBlocked(*store);
        return kExitBlocked;
    }
    if (store->tampered)
        warn(QObject::tr("Настройки доступа"),
             QObject::tr("Настройки пользователей и доступа были изменены вне программы. "
                         "Изменения отменены — восстановлены сохранённые настройки."));
    reportDamagedFile(*store);

    StreamManager::instance()->hwEnabled.store(store->hwDecode != kHwOff);

    const bool trayStart = arguments.contains(QLatin1String(Autostart::kTrayArg));
    const Login login = logIn(*store, trayStart);
    if (login.cancelled || ProcessSetup::terminationRequest() != 0)
        return kExitNormal;

    reportUnopenedPasswords(*store);

    if (!treeFile.isEmpty())
        importTreeFile(*store, login, treeFile);
    if (ProcessSetup::terminationRequest() != 0)
        return kExitNormal;

    auto window = std::make_unique<MainWindow>(store.get());
    shown = window.get();
    running.window = window.get();
    window->setUser(login.user, login.role);
    if (trayStart)
        window->startInTray();
    else
        window->show();

    if (qEnvironmentVariableIsSet(kDocShotsVar)) {
        MainWindow *shown = window.get();
        DocShots::Access access;
        access.isAdmin = [shown] { return shown->isAdmin(); };
        access.userName = [shown] { return shown->currentUser(); };
        DocShots::run(shown, store.get(), qEnvironmentVariable(kDocShotsVar), access);
    }

    const int exitCode = QApplication::exec();

    // Shutdown. Saving belongs to the main window's close; nothing is saved
    // here. An end the system asked for may have left the loop before the
    // window closed.
    shuttingDown = true;
    window->closeAfterEnd();
    window.reset();
    const int ptzLeft = PtzDrain::instance()->finish(kPtzStopWaitMs);
    if (ptzLeft > 0)
        StreamLog::write(
            QStringLiteral("Выход: остановка не подтверждена PTZ-камерами: %1").arg(ptzLeft));
    const int workersLeft = WorkerThreads::shutdown(kWorkerWaitMs);
    if (workersLeft > 0)
        StreamLog::write(
            QStringLiteral("Выход: фоновых проверок ещё работает: %1").arg(workersLeft));
    StreamManager::instance()->shutdown(kDecoderWaitMs);
    StreamDecoder::waitFinalizers(kFinaliserWaitMs);
    avformat_network_deinit();
    store.reset();
    return exitCode;
}

} // namespace

#include "main.moc"

int main(int argc, char *argv[])
{
    ProcessSetup::prepare();
    const int terminationFd = ProcessSetup::watchTermination(terminationBoundMs());
    configureFramework();

    auto format = std::make_unique<QSurfaceFormat>();
    format->setDepthBufferSize(0);
    format->setStencilBufferSize(kStencilBits);
    format->setSwapInterval(1);
    QSurfaceFormat::setDefaultFormat(*format);

    auto app = std::make_unique<QApplication>(argc, argv);
    const int exitCode = run(*app, terminationFd);
    app.reset();
    format.reset();
    ProcessSetup::releaseTerminationBound();
    ProcessSetup::endByTerminationRequest();
    return exitCode;
}
