#include "TreeFixture.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "details/DevicePropertiesDialog.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"

#include <QAction>
#include <QMenu>
#include <QQueue>
#include <QtTest>

#include <clocale>
#include <optional>

using namespace TreeFixture;

Q_DECLARE_METATYPE(QVector<QString>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

constexpr char kSeparator[] = "—";

// Text prompts answered from a script; a missing answer cancels.
struct ScriptedText {
    struct Asked {
        QString title;
        QString label;
        QString text;
    };
    QQueue<std::optional<QString>> answers;
    QVector<Asked> asked;

    bool operator()(QWidget *, const QString &title, const QString &label, const QString &text,
                    QString *out)
    {
        asked.append({title, label, text});
        const std::optional<QString> answer = answers.isEmpty() ? std::nullopt : answers.dequeue();
        if (!answer)
            return false;
        *out = *answer;
        return true;
    }
};

QPoint centreOf(DeviceTree &tree, const QString &id)
{
    QTreeWidgetItem *item = findItem(tree, id);
    tree.scrollToItem(item);
    return tree.visualItemRect(item).center();
}

QPoint emptySpace(DeviceTree &tree)
{
    return QPoint(10, tree.viewport()->height() - 3);
}

QStringList textsOf(const QMenu &menu)
{
    QStringList texts;
    for (const QAction *action : menu.actions())
        texts.append(action->isSeparator() ? QString::fromUtf8(kSeparator) : action->text());
    return texts;
}

const QString kShow = QStringLiteral("Показать в сетке");
const QString kProperties = QStringLiteral("Свойства…");
const QString kRenameChannel = QStringLiteral("Переименовать канал (на этом ПК)…\tF2");
const QString kEditDevice = QStringLiteral("Изменить устройство…");
const QString kWeb = QStringLiteral("Веб-интерфейс");
const QString kAddDevice = QStringLiteral("Добавить устройство…");
const QString kNewGroup = QStringLiteral("Новая группа…");
const QString kRenameGroup = QStringLiteral("Переименовать группу…");
const QString kRemoveGroup = QStringLiteral("Удалить группу");

} // namespace

class tst_TreeMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void entries_data();
    void entries();
    void rightClickSelection();
    void newGroup_data();
    void newGroup();
    void renameAndRemoveGroup();
    void editAndAddDevice();
    void webInterface();
    void webInterfaceUrl_data();
    void webInterfaceUrl();
    void enterKey();
    void f2Key();
    void renameChannel_data();
    void renameChannel();
    void properties_data();
    void properties();

private:
    void press(int key);

    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<DeviceTree> tree;
    ScriptedText texts;
    QVector<QString> yesNoTexts;
    QQueue<bool> yesNoAnswers;
    QStringList warnings;
    QVector<QUrl> opened;
    QStringList renamed;
    QStringList propertiesAsked; // "device id|canEdit"
};

void tst_TreeMenu::initTestCase()
{
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    qRegisterMetaType<QVector<QString>>();
}

void tst_TreeMenu::init()
{
    store = std::make_unique<DeviceStore>();
    fill(*store);
    tree = std::make_unique<DeviceTree>(store.get());
    texts = ScriptedText();
    yesNoTexts.clear();
    yesNoAnswers.clear();
    warnings.clear();
    opened.clear();
    renamed.clear();
    propertiesAsked.clear();
    tree->hooks.askText = [this](QWidget *parent, const QString &title, const QString &label,
                                 const QString &text,
                                 QString *out) { return texts(parent, title, label, text, out); };
    tree->hooks.askYesNo = [this](QWidget *, const QString &title, const QString &text) {
        yesNoTexts.append(title + QLatin1Char('|') + text);
        return !yesNoAnswers.isEmpty() && yesNoAnswers.dequeue();
    };
    tree->hooks.warn = [this](QWidget *, const QString &title, const QString &text) {
        warnings.append(title + QLatin1Char('|') + text);
    };
    tree->hooks.openUrl = [this](const QUrl &url) {
        opened.append(url);
        return true;
    };
    tree->hooks.showProperties = [this](DeviceStore *, const QString &deviceId, bool canEdit,
                                        QWidget *) {
        propertiesAsked << deviceId + (canEdit ? QStringLiteral("|edit") : QStringLiteral("|view"));
    };
    tree->hooks.renameChannel = [this](DeviceStore *s, const QString &id, QWidget *parent) {
        renamed.append(id);
        DevicePropertiesDialog::renameChannel(s, id, parent, std::ref(texts));
    };
    tree->resize(400, 900);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
}

void tst_TreeMenu::cleanup()
{
    tree.reset();
    store.reset();
}

void tst_TreeMenu::press(int key)
{
    QTest::keyClick(tree.get(), Qt::Key(key));
}

void tst_TreeMenu::entries_data()
{
    QTest::addColumn<QString>("item"); // empty: empty space
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QStringList>("expected");

    const QString sep = QString::fromUtf8(kSeparator);
    QTest::newRow("none, read-only") << QString() << false << QStringList();
    QTest::newRow("none, editable") << QString() << true << QStringList{kAddDevice, kNewGroup};
    QTest::newRow("group, read-only") << kStore << false << QStringList{kShow};
    QTest::newRow("group, editable")
        << kStore << true
        << QStringList{kShow, sep, kAddDevice, kNewGroup, kRenameGroup, kRemoveGroup};
    QTest::newRow("device, read-only") << kRecorder << false << QStringList{kShow, kProperties};
    QTest::newRow("device, editable")
        << kRecorder << true
        << QStringList{kShow, kProperties, kEditDevice, kWeb, sep, kAddDevice, kNewGroup};
    QTest::newRow("channel, read-only")
        << QStringLiteral("d-rec/2") << false << QStringList{kShow, kProperties};
    QTest::newRow("channel, editable")
        << QStringLiteral("d-rec/2") << true
        << QStringList{kShow, kProperties, kRenameChannel, kEditDevice,
                       kWeb,  sep,         kAddDevice,     kNewGroup};
}

void tst_TreeMenu::entries()
{
    QFETCH(QString, item);
    QFETCH(bool, editable);
    QFETCH(QStringList, expected);

    tree->editable = editable;
    const QPoint pos = item.isEmpty() ? emptySpace(*tree) : centreOf(*tree, item);
    const std::unique_ptr<QMenu> menu = TreeMenu::build(tree.get(), pos);
    QCOMPARE(textsOf(*menu), expected);
    QCOMPARE(menu->parent(), tree.get());
    for (const QAction *action : menu->actions()) {
        QVERIFY(action->shortcut().isEmpty());
        // Every entry has its icon except "rename group", and all are enabled.
        if (!action->isSeparator())
            QCOMPARE(action->icon().isNull(), action->text() == kRenameGroup);
        QVERIFY(action->isEnabled());
    }
}

void tst_TreeMenu::rightClickSelection()
{
    QSignalSpy shown(tree.get(), &DeviceTree::showChannels);

    // An unselected device under the pointer becomes the only selection.
    for (const QString &id : {kStore, kAlpha, QStringLiteral("d-rec/1")})
        findItem(*tree, id)->setSelected(true);
    std::unique_ptr<QMenu> menu = TreeMenu::build(tree.get(), centreOf(*tree, kEntrance));
    QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem *>{findItem(*tree, kEntrance)});
    QCOMPARE(tree->currentItem(), findItem(*tree, kEntrance));
    actionNamed(*menu, kShow)->trigger();
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(),
             QVector<QString>{QStringLiteral("d-entrance/1")});

    // A selected channel under the pointer keeps the whole selection.
    tree->clearSelection();
    for (const QString &id : {kLoft, QStringLiteral("d-rec/2"), kAlpha})
        findItem(*tree, id)->setSelected(true);
    menu = TreeMenu::build(tree.get(), centreOf(*tree, QStringLiteral("d-rec/2")));
    QCOMPARE(tree->selectedItems().size(), 3);
    actionNamed(*menu, kShow)->trigger();
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(),
             (QVector<QString>{QStringLiteral("d-rec/1"), QStringLiteral("d-rec/2"),
                               QStringLiteral("d-rec/3"), QStringLiteral("d-rec/4"),
                               QStringLiteral("d-alpha/1")}));
}

void tst_TreeMenu::newGroup_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<QString>("expectedName"); // empty: nothing added
    QTest::addColumn<QString>("expectedParent");

    QTest::newRow("on a channel: into the device's group")
        << QStringLiteral("d-rec/2") << std::optional<QString>(QStringLiteral("  Касса  "))
        << QStringLiteral("Касса") << kLoft;
    QTest::newRow("on empty space: top level")
        << QString() << std::optional<QString>(QStringLiteral("Новая")) << QStringLiteral("Новая")
        << QString();
    QTest::newRow("on a group: inside it")
        << kGarage << std::optional<QString>(QStringLiteral("Яма")) << QStringLiteral("Яма")
        << kGarage;
    QTest::newRow("blank name") << kGarage << std::optional<QString>(QStringLiteral("   "))
                                << QString() << QString();
    QTest::newRow("cancelled") << kGarage << std::optional<QString>() << QString() << QString();
}

void tst_TreeMenu::newGroup()
{
    QFETCH(QString, item);
    QFETCH(std::optional<QString>, answer);
    QFETCH(QString, expectedName);
    QFETCH(QString, expectedParent);

    const int before = store->groups.size();
    texts.answers.enqueue(answer);
    const QPoint pos = item.isEmpty() ? emptySpace(*tree) : centreOf(*tree, item);
    if (item.isEmpty())
        tree->setCurrentItem(nullptr);
    std::unique_ptr<QMenu> menu = TreeMenu::build(tree.get(), pos);
    actionNamed(*menu, kNewGroup)->trigger();

    QCOMPARE(texts.asked.size(), 1);
    QCOMPARE(texts.asked[0].title, QStringLiteral("Новая группа"));
    QCOMPARE(texts.asked[0].label, QStringLiteral("Название:"));
    QCOMPARE(texts.asked[0].text, QString());
    if (expectedName.isEmpty()) {
        QCOMPARE(store->groups.size(), before);
        return;
    }
    QCOMPARE(store->groups.size(), before + 1);
    QCOMPARE(store->groups.last().name, expectedName);
    QCOMPARE(store->groups.last().parent, expectedParent);
    QTRY_VERIFY(findItem(*tree, store->groups.last().id)); // the tree is rebuilt
}

void tst_TreeMenu::renameAndRemoveGroup()
{
    texts.answers.enqueue(QStringLiteral("  Склад Б "));
    texts.answers.enqueue(QStringLiteral(" "));
    texts.answers.enqueue(std::nullopt);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QMenu> menu = TreeMenu::build(tree.get(), centreOf(*tree, kStore));
        actionNamed(*menu, kRenameGroup)->trigger();
        if (i == 0)
            QTRY_COMPARE(findItem(*tree, kStore)->text(0), QStringLiteral("Склад Б"));
    }
    QCOMPARE(texts.asked[0].title, QStringLiteral("Переименовать"));
    QCOMPARE(texts.asked[0].label, QStringLiteral("Название:"));
    QCOMPARE(texts.asked[0].text, QStringLiteral("Склад"));
    QCOMPARE(texts.asked[1].text, QStringLiteral("Склад Б"));
    QCOMPARE(store->group(kStore)->name, QStringLiteral("Склад Б"));

    // Removal asks with the name; No keeps everything, Yes moves the
    // devices and subgroups to the parent.
    yesNoAnswers.enqueue(false);
    yesNoAnswers.enqueue(true);
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<QMenu> menu = TreeMenu::build(tree.get(), centreOf(*tree, kPavilion));
        actionNamed(*menu, kRemoveGroup)->trigger();
        if (i == 0)
            QVERIFY(store->group(kPavilion));
    }
    QCOMPARE(yesNoTexts.first(),
             QStringLiteral("Удаление группы|Удалить группу «Павильон»? Устройства останутся и "
                            "перейдут в родительскую группу."));
    QCOMPARE(store->group(kPavilion), nullptr);
    QCOMPARE(store->group(kLoft)->parent, QString());
    QCOMPARE(store->device(kRecorder)->group, kLoft);
}

void tst_TreeMenu::editAndAddDevice()
{
    QSignalSpy edit(tree.get(), &DeviceTree::editDevice);
    QSignalSpy add(tree.get(), &DeviceTree::addDevice);
    std::unique_ptr<QMenu> menu =
        TreeMenu::build(tree.get(), centreOf(*tree, QStringLiteral("d-rec/4")));
    actionNamed(*menu, kEditDevice)->trigger();
    actionNamed(*menu, kAddDevice)->trigger();
    QCOMPARE(edit.takeFirst().at(0).toString(), kRecorder);
    QCOMPARE(add.takeFirst().at(0).toString(), kLoft);

    tree->setCurrentItem(nullptr);
    menu = TreeMenu::build(tree.get(), emptySpace(*tree));
    actionNamed(*menu, kAddDevice)->trigger();
    QCOMPARE(add.takeFirst().at(0).toString(), QString());
}

void tst_TreeMenu::webInterface()
{
    store->devices[1].httpPort = 8080; // the recorder
    std::unique_ptr<QMenu> menu =
        TreeMenu::build(tree.get(), centreOf(*tree, QStringLiteral("d-rec/2")));
    actionNamed(*menu, kWeb)->trigger();
    QCOMPARE(opened, QVector<QUrl>{QUrl(QStringLiteral("http://127.0.0.12:8080/"))});

    // A host that would turn into a path, a user part or another scheme is refused.
    store->devices[1].host = QStringLiteral("127.0.0.12/../admin?x=1");
    menu = TreeMenu::build(tree.get(), centreOf(*tree, kRecorder));
    actionNamed(*menu, kWeb)->trigger();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings[0].startsWith(QStringLiteral("Веб-интерфейс|")));
}

void tst_TreeMenu::webInterfaceUrl_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("IPv4") << "127.0.0.5" << 80 << "http://127.0.0.5:80/";
    QTest::newRow("name") << "cam-1.local" << 8080 << "http://cam-1.local:8080/";
    QTest::newRow("IPv6") << "::1" << 88 << "http://[::1]:88/";
    QTest::newRow("blanks around") << " 127.0.0.5 " << 80 << "http://127.0.0.5:80/";
    QTest::newRow("path") << "127.0.0.5/x" << 80 << "";
    QTest::newRow("user part") << "user@127.0.0.5" << 80 << "";
    QTest::newRow("other scheme") << "javascript:alert(1)" << 80 << "";
    QTest::newRow("port inside") << "127.0.0.5:9000" << 80 << "";
    QTest::newRow("blank inside") << "cam 1" << 80 << "";
    QTest::newRow("empty") << "" << 80 << "";
    QTest::newRow("port 0") << "127.0.0.5" << 0 << "";
    QTest::newRow("port too big") << "127.0.0.5" << 65536 << "";
}

void tst_TreeMenu::webInterfaceUrl()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, expected);
    const QUrl url = TreeMenu::webInterfaceUrl(host, port);
    QCOMPARE(url.isValid(), !expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(url.toString(), expected);
}

void tst_TreeMenu::enterKey()
{
    QSignalSpy shown(tree.get(), &DeviceTree::showChannels);
    tree->clearSelection();
    tree->setFocus();
    press(Qt::Key_Return);
    QCOMPARE(shown.count(), 0);

    findItem(*tree, kEmpty)->setSelected(true);
    press(Qt::Key_Enter);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(), QVector<QString>());

    // Read-only trees show channels as well.
    tree->editable = false;
    tree->clearSelection();
    findItem(*tree, kGarage)->setSelected(true);
    press(Qt::Key_Return);
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(),
             (QVector<QString>{QStringLiteral("d-beetle/1"), QStringLiteral("d-fir/1")}));
}

void tst_TreeMenu::f2Key()
{
    // F2 acts on the current item only, not on a selected channel.
    tree->setCurrentItem(findItem(*tree, kRecorder));
    findItem(*tree, QStringLiteral("d-rec/2"))->setSelected(true);
    press(Qt::Key_F2);
    QCOMPARE(renamed, QStringList());

    tree->setCurrentItem(findItem(*tree, QStringLiteral("d-rec/2")));
    tree->editable = false;
    press(Qt::Key_F2);
    QCOMPARE(renamed, QStringList());

    tree->editable = true;
    texts.answers.enqueue(QStringLiteral("  Склад у ворот "));
    press(Qt::Key_F2);
    QCOMPARE(renamed, QStringList{QStringLiteral("d-rec/2")});
    QCOMPARE(store->device(kRecorder)->channelAliases.value(2), QStringLiteral("Склад у ворот"));
    QTRY_COMPARE(findItem(*tree, QStringLiteral("d-rec/2"))->text(0),
                 QStringLiteral("2. Склад у ворот"));

    // The device's own name (blanks ignored) clears the alias again.
    tree->setCurrentItem(findItem(*tree, QStringLiteral("d-rec/2")));
    texts.answers.enqueue(QStringLiteral(" Двор "));
    press(Qt::Key_F2);
    QCOMPARE(texts.asked.last().text, QStringLiteral("Склад у ворот")); // prefilled with the alias
    QVERIFY(!store->device(kRecorder)->channelAliases.contains(2));
    QTRY_COMPARE(findItem(*tree, QStringLiteral("d-rec/2"))->text(0), QStringLiteral("2. Двор"));

    // The menu entry does the same.
    texts.answers.enqueue(QStringLiteral("Выход"));
    std::unique_ptr<QMenu> menu =
        TreeMenu::build(tree.get(), centreOf(*tree, QStringLiteral("d-rec/4")));
    actionNamed(*menu, kRenameChannel)->trigger();
    QCOMPARE(store->device(kRecorder)->channelAliases.value(4), QStringLiteral("Выход"));
}

void tst_TreeMenu::renameChannel_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("alias"); // after the prompt; empty: none

    using Answer = std::optional<QString>;
    QTest::newRow("no reported name, new alias")
        << "d-rec/4" << Answer(QStringLiteral(" Выход ")) << true << "Выход";
    QTest::newRow("empty text removes") << "d-rec/3" << Answer(QString()) << true << "";
    QTest::newRow("blank text removes") << "d-rec/3" << Answer(QStringLiteral("  ")) << true << "";
    QTest::newRow("reported name removes")
        << "d-rec/1" << Answer(QStringLiteral("Ворота ")) << true << "";
    QTest::newRow("cancel keeps") << "d-rec/3" << Answer() << true << "Касса";
    QTest::newRow("no slash") << "d-rec" << Answer(QStringLiteral("x")) << false << "";
    QTest::newRow("tail not a number") << "d-rec/x" << Answer(QStringLiteral("x")) << false << "";
    QTest::newRow("slash first") << "/3" << Answer(QStringLiteral("x")) << false << "";
    QTest::newRow("unknown device") << "d-nope/1" << Answer(QStringLiteral("x")) << false << "";
}

void tst_TreeMenu::renameChannel()
{
    QFETCH(QString, channel);
    QFETCH(std::optional<QString>, answer);
    QFETCH(bool, asked);
    QFETCH(QString, alias);

    texts.answers.enqueue(answer);
    QSignalSpy names(store.get(), &DeviceStore::namesChanged);
    DevicePropertiesDialog::renameChannel(store.get(), channel, tree.get(), std::ref(texts));
    QCOMPARE(texts.asked.size(), asked ? 1 : 0);
    if (!asked)
        return;
    int number = channel.section(QLatin1Char('/'), 1).toInt();
    QCOMPARE(store->device(kRecorder)->channelAliases.value(number), alias);
    QCOMPARE(names.count(), answer ? 1 : 0);
    QCOMPARE(texts.asked[0].title, QStringLiteral("Имя канала %1").arg(number));
    const QString reported = number == 1 ? QStringLiteral("Ворота") : QStringLiteral("(не задано)");
    QCOMPARE(texts.asked[0].label,
             QStringLiteral("Своё имя канала «Регистратор», канал %1.\nХранится только на этом "
                            "компьютере — на регистраторе имя не меняется.\nИмя на регистраторе: "
                            "%2\nПустое поле — снова показывать имя с регистратора.")
                 .arg(number)
                 .arg(reported));
    // Prefilled with the alias, else the reported name.
    QCOMPARE(texts.asked[0].text, number == 3   ? QStringLiteral("Касса")
                                  : number == 1 ? QStringLiteral("Ворота")
                                                : QString());
}

void tst_TreeMenu::properties_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("expected");
    QTest::newRow("device, editable") << kRecorder << true << "d-rec|edit";
    QTest::newRow("channel, read-only") << QStringLiteral("d-rec/2") << false << "d-rec|view";
}

// "Свойства…" opens the window of the item's device, editable as the tree is.
void tst_TreeMenu::properties()
{
    QFETCH(QString, item);
    QFETCH(bool, editable);
    QFETCH(QString, expected);
    tree->editable = editable;
    const std::unique_ptr<QMenu> menu = TreeMenu::build(tree.get(), centreOf(*tree, item));
    actionNamed(*menu, kProperties)->trigger();
    QCOMPARE(propertiesAsked, QStringList{expected});
}

QTEST_MAIN(tst_TreeMenu)
#include "tst_TreeMenu.moc"
