// The bar under the main grid: its widgets, the checked layout button and the panel button.

#include "shell/BottomBar.h"

#include "core/LayoutTemplate.h"
#include "core/Theme.h"
#include "core/ElidedLabel.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindowConstants.h"
#include "video/StreamDecoder.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace MainWindowConstants;

namespace {

constexpr int kBottomBarHeight = 44;
constexpr int kBottomMarginH = 10;
constexpr int kBottomMarginV = 4;
constexpr int kBottomSpacing = 2;
constexpr int kBarGapAfterPanel = 6;
constexpr int kBarGapAfterViewIcon = 4;
constexpr int kViewIconSize = 20;
constexpr int kViewIconPixmap = 18;
constexpr int kViewsComboMinWidth = 150;
constexpr int kLayoutIconSize = 20;
constexpr int kMenuLayoutIconSize = 18;
constexpr int kSeparatorGap = 8;
constexpr int kSeparatorWidth = 1;
constexpr int kSeparatorHeight = 24;
constexpr int kHintLines = 2;
const QString kSeparatorStyle = QStringLiteral("background:#3a3e45;");
const QString kLayoutProperty = QStringLiteral("layout");
const QStringList kQuickLayouts{
    QStringLiteral("1x1"), QStringLiteral("2x2"), QStringLiteral("1+5"), QStringLiteral("1+7"),
    QStringLiteral("3x3"), QStringLiteral("2+8"), QStringLiteral("1+12"), QStringLiteral("4x4"),
    QStringLiteral("5x5"), QStringLiteral("8x4"), QStringLiteral("6x6"), QStringLiteral("8x8")};

} // namespace

BottomBar::BottomBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BottomBar"));
    // A QWidget subclass paints the style sheet's background only when asked.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kBottomBarHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kBottomMarginH, kBottomMarginV, kBottomMarginH, kBottomMarginV);
    layout->setSpacing(kBottomSpacing);
    const auto addSeparator = [this, layout] {
        layout->addSpacing(kSeparatorGap);
        layout->addWidget(separator());
        layout->addSpacing(kSeparatorGap);
    };

    panelButton = HeaderBar::iconBtn(QStringLiteral("panel_hide"), QString(), this, false);
    panelButton->setObjectName(QStringLiteral("PanelButton"));
    layout->addWidget(panelButton);
    layout->addSpacing(kBarGapAfterPanel);

    auto *viewIcon = new QLabel;
    viewIcon->setPixmap(Theme::icon(QStringLiteral("view"), Theme::kTextDim, kViewIconSize)
                            .pixmap(kViewIconPixmap, kViewIconPixmap));
    layout->addWidget(viewIcon);
    layout->addSpacing(kBarGapAfterViewIcon);

    viewsCombo = new QComboBox;
    viewsCombo->setObjectName(QStringLiteral("ViewsCombo"));
    viewsCombo->setMinimumWidth(kViewsComboMinWidth);
    viewsCombo->setToolTip(tr("Вид — сохранённая раскладка с камерами"));
    layout->addWidget(viewsCombo);

    QToolButton *viewsButton = HeaderBar::iconBtn(
        QStringLiteral("settings"), tr("Виды: создать, переименовать, удалить"), this, false);
    viewsButton->setObjectName(QStringLiteral("ViewsButton"));
    viewsButton->setPopupMode(QToolButton::InstantPopup);
    auto *viewsMenu = new QMenu(viewsButton);
    newViewAction = viewsMenu->addAction(
        Theme::icon(QStringLiteral("add"), Theme::kText, kIconSize), tr("Новый вид…"));
    renameViewAction = viewsMenu->addAction(
        Theme::icon(QStringLiteral("edit"), Theme::kText, kIconSize), tr("Переименовать…"));
    deleteViewAction = viewsMenu->addAction(
        Theme::icon(QStringLiteral("trash"), Theme::kText, kIconSize), tr("Удалить вид"));
    viewsButton->setMenu(viewsMenu);
    layout->addWidget(viewsButton);
    addSeparator();

    layoutGroup = new QButtonGroup(this);
    layoutGroup->setExclusive(true);
    for (const QString &name : kQuickLayouts) {
        const LayoutTemplate t = LayoutTemplate::byName(name);
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("LayoutBtn"));
        button->setIcon(Theme::layoutIcon(t, kLayoutIconSize));
        button->setIconSize(QSize(kLayoutIconSize, kLayoutIconSize));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolTip(tr("%1 — %2 окон").arg(name, QString::number(t.cells.size())));
        button->setProperty(kLayoutProperty.toLatin1().constData(), name);
        layoutGroup->addButton(button);
        layout->addWidget(button);
    }

    auto *moreButton = new QToolButton;
    moreButton->setObjectName(QStringLiteral("MoreLayouts"));
    moreButton->setText(QStringLiteral("\u2026"));
    moreButton->setToolTip(tr("Другие раскладки"));
    moreButton->setPopupMode(QToolButton::InstantPopup);
    auto *moreMenu = new QMenu(moreButton);
    for (const LayoutTemplate &preset : LayoutTemplate::presets()) {
        if (kQuickLayouts.contains(preset.name))
            continue;
        const QString name = preset.name;
        QAction *action = moreMenu->addAction(
            Theme::layoutIcon(preset, kMenuLayoutIconSize),
            QStringLiteral("%1 (%2)").arg(name, QString::number(preset.cells.size())));
        connect(action, &QAction::triggered, this, [this, name] { emit layoutChosen(name); });
    }
    moreMenu->addSeparator();
    customGridAction = moreMenu->addAction(tr("Своя сетка…"));
    moreButton->setMenu(moreMenu);
    layout->addWidget(moreButton);

    connect(layoutGroup, QOverload<QAbstractButton *>::of(&QButtonGroup::buttonClicked), this,
            [this](QAbstractButton *button) {
                emit layoutChosen(
                    button->property(kLayoutProperty.toLatin1().constData()).toString());
            });

    // The messages are the operator's answer to every command: they take
    // all the room the bar has, on two lines where one is too short (a
    // laptop's screen leaves little beside the buttons). A longer one (a
    // recording's full path and why it stopped) is cut, never widening the
    // window past its screen; its tool tip holds it whole.
    auto *hint = new ElidedLabel;
    hint->setMaxLines(kHintLines);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hintLabel = hint;
    hintLabel->setObjectName(QStringLiteral("Hint"));
    layout->addWidget(hintLabel, 1);
    addSeparator();

    QToolButton *screensButton = HeaderBar::iconBtn(
        QStringLiteral("view"), tr("Доп. экраны: свои раскладки на других мониторах"), this, false);
    screensButton->setObjectName(QStringLiteral("ScreensButton"));
    screensButton->setPopupMode(QToolButton::InstantPopup);
    screensMenu = new QMenu(screensButton);
    screensButton->setMenu(screensMenu);
    layout->addWidget(screensButton);

    infoButton =
        HeaderBar::iconBtn(QStringLiteral("info"), tr("Сведения о потоке на плитках"), this, true);
    infoButton->setObjectName(QStringLiteral("InfoToggle"));

    gpuButton = HeaderBar::iconBtn(
        QStringLiteral("gpu"),
        tr("Декодирование на видеокарте: %1").arg(StreamDecoder::hwSummary()), this, true);
    gpuButton->setObjectName(QStringLiteral("GpuToggle"));

    clearButton = HeaderBar::iconBtn(QStringLiteral("clear"), tr("Очистить сетку"), this, false);
    clearButton->setObjectName(QStringLiteral("ClearGrid"));

    fullButton =
        HeaderBar::iconBtn(QStringLiteral("fullscreen"), tr("Во весь экран (F11)"), this, false);
    fullButton->setObjectName(QStringLiteral("FullScreenButton"));

    layout->addWidget(infoButton);
    layout->addWidget(gpuButton);
    layout->addWidget(clearButton);
    layout->addWidget(fullButton);
}

QWidget *BottomBar::separator()
{
    auto *line = new QWidget;
    line->setFixedSize(kSeparatorWidth, kSeparatorHeight);
    line->setStyleSheet(kSeparatorStyle);
    return line;
}

void BottomBar::showLayout(const QString &name)
{
    for (QAbstractButton *button : layoutGroup->buttons()) {
        if (button->property(kLayoutProperty.toLatin1().constData()).toString() == name)
            button->setChecked(true);
    }
    QAbstractButton *checked = layoutGroup->checkedButton();
    if (checked && checked->property(kLayoutProperty.toLatin1().constData()).toString() == name)
        return;
    // An exclusive group cannot uncheck its last button.
    layoutGroup->setExclusive(false);
    for (QAbstractButton *button : layoutGroup->buttons())
        button->setChecked(false);
    layoutGroup->setExclusive(true);
}

void BottomBar::showPanelHidden(bool hidden)
{
    panelButton->setIcon(Theme::icon(hidden ? QStringLiteral("panel_show")
                                            : QStringLiteral("panel_hide"),
                                     Theme::kText, kIconSize));
    panelButton->setToolTip(hidden ? tr("Показать список устройств (Ctrl+B)")
                                   : tr("Скрыть список устройств (Ctrl+B)"));
}
