#include "shell/HeaderBar.h"

#include "core/ElidedLabel.h"
#include "core/Theme.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSpacerItem>
#include <QToolButton>

namespace {

constexpr int kHeight = 50;
constexpr int kMarginLeft = 16;
constexpr int kMarginRight = 10;
constexpr int kLogoSpacing = 40;
constexpr int kInfoSpacing = 24;
constexpr int kClockSpacing = 16;
constexpr int kIconSize = 20;
constexpr int kUserIconSize = 18;
constexpr int kUserNameMaxWidth = 160;

} // namespace

HeaderBar::HeaderBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Header"));
    // A QWidget subclass paints the style sheet's background only when asked.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kMarginLeft, 0, kMarginRight, 0);
    layout->setSpacing(0);

    auto *logo = new QLabel(QStringLiteral("ORV.CAM <b>VIEWER</b>"));
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setTextFormat(Qt::RichText);
    layout->addWidget(logo);
    // On a narrow screen the gap after the logo goes first, then the
    // counters' room: the buttons at the right end stay on the screen.
    layout->addSpacerItem(
        new QSpacerItem(kLogoSpacing, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));

    tabs = new QButtonGroup(this);
    const QString tabTexts[] = {tr("Просмотр"), tr("Архив"), tr("Устройства")};
    for (int id = kLiveTab; id <= kDevicesTab; ++id) {
        auto *tab = new QToolButton;
        tab->setObjectName(QStringLiteral("HeaderTab"));
        tab->setText(tabTexts[id]);
        tab->setCheckable(true);
        tab->setFixedHeight(kHeight);
        tab->setChecked(id == kLiveTab);
        tabs->addButton(tab, id);
        layout->addWidget(tab);
    }
    devicesTab = tabs->button(kDevicesTab);

    layout->addStretch();

    infoLabel = new ElidedLabel;
    infoLabel->setObjectName(QStringLiteral("HeaderInfo"));
    infoLabel->setTextFormat(Qt::RichText);
    layout->addWidget(infoLabel);
    layout->addSpacing(kInfoSpacing);

    clockLabel = new QLabel;
    clockLabel->setObjectName(QStringLiteral("Clock"));
    // The clock changes every second. In a window holding the OpenGL grid
    // every repaint is composed again through OpenGL, the whole window, which
    // without a GPU cost more than 3 % of a core at rest; as a window of its
    // own, the clock's second is a copy of its own few pixels.
    clockLabel->setAttribute(Qt::WA_DontCreateNativeAncestors);
    clockLabel->setAttribute(Qt::WA_NativeWindow);
    layout->addWidget(clockLabel);
    layout->addSpacing(kClockSpacing);

    userButton = new QToolButton(this);
    userButton->setObjectName(QStringLiteral("HeaderBtn"));
    userButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    userButton->setPopupMode(QToolButton::InstantPopup);
    userButton->setIconSize(QSize(kUserIconSize, kUserIconSize));
    auto *userMenu = new QMenu(userButton);
    switchUserAction = userMenu->addAction(
        Theme::icon(QStringLiteral("user"), Theme::kText, kIconSize), tr("Сменить пользователя…"));
    lockAction = userMenu->addAction(Theme::icon(QStringLiteral("lock"), Theme::kText, kIconSize),
                                     tr("Заблокировать"));
    userButton->setMenu(userMenu);
    layout->addWidget(userButton);

    exportsButton = new QToolButton(this);
    exportsButton->setObjectName(QStringLiteral("HeaderBtn"));
    exportsButton->setIcon(Theme::icon(QStringLiteral("export"), Theme::kText, kIconSize));
    exportsButton->setIconSize(QSize(kIconSize, kIconSize));
    exportsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exportsButton->setAutoRaise(true);
    exportsButton->hide();
    layout->addWidget(exportsButton);

    recButton = new QToolButton(this);
    recButton->setObjectName(QStringLiteral("HeaderBtn"));
    recButton->setIconSize(QSize(kIconSize, kIconSize));
    recButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    recButton->setAutoRaise(true);
    recButton->hide();
    recButton->setPopupMode(QToolButton::InstantPopup);
    recButton->setMenu(new QMenu(recButton));
    layout->addWidget(recButton);

    settingsButton = iconBtn(QStringLiteral("settings"), tr("Настройки"), this, false);
    settingsButton->setObjectName(QStringLiteral("HeaderBtn"));
    layout->addWidget(settingsButton);

    fullScreenButton = iconBtn(QStringLiteral("fullscreen"), tr("Во весь экран (F11)"), this, false);
    fullScreenButton->setObjectName(QStringLiteral("HeaderBtn"));
    layout->addWidget(fullScreenButton);
}

QToolButton *HeaderBar::iconBtn(const QString &icon, const QString &toolTip, QWidget *parent,
                                bool checkable)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Theme::icon(icon, Theme::kText, kIconSize));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setToolTip(toolTip);
    button->setCheckable(checkable);
    button->setAutoRaise(true);
    return button;
}

void HeaderBar::showExports(int active, int total)
{
    exportsButton->setVisible(total > 0);
    if (active > 0) {
        exportsButton->setText(tr("Выгрузка: %1").arg(active));
        exportsButton->setIcon(Theme::icon(QStringLiteral("export"), Theme::kAccent, kIconSize));
        exportsButton->setToolTip(
            tr("Идёт выгрузка архива (заданий: %1) — открыть окно заданий").arg(active));
    } else {
        exportsButton->setText(QString());
        exportsButton->setIcon(Theme::icon(QStringLiteral("export"), Theme::kText, kIconSize));
        exportsButton->setToolTip(tr("Выгрузка архива завершена — открыть окно заданий"));
    }
}

void HeaderBar::showUser(const QString &name, const QString &roleTitle)
{
    userButton->ensurePolished(); // the style sheet's font, not the default one
    const QString shown =
        userButton->fontMetrics().elidedText(name, Qt::ElideRight, kUserNameMaxWidth);
    userButton->setText(shown);
    userButton->setToolTip(shown == name ? roleTitle : name + QLatin1Char('\n') + roleTitle);
}
