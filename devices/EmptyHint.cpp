#include "devices/EmptyHint.h"

#include "core/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 20;
constexpr int kWidth = 600;

} // namespace

EmptyHint::EmptyHint(const QString &text, QWidget *over) : QWidget(over)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(text, this);
    label->setWordWrap(true);
    // Over the table's own background, not the window's.
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    buttons = new QHBoxLayout;
    buttons->addStretch(1);
    layout->addLayout(buttons);
    buttons->addStretch(1);
    over->installEventFilter(this);
    place();
}

QPushButton *EmptyHint::addButton(const QString &iconName, const QString &text)
{
    auto *button = new QPushButton(Theme::icon(iconName, Theme::kText, kIconSize), text, this);
    // Before the closing stretch, so the buttons stay centred.
    buttons->insertWidget(buttons->count() - 1, button);
    place();
    return button;
}

bool EmptyHint::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void EmptyHint::place()
{
    const QWidget *over = parentWidget();
    const int width = qMin(kWidth, over->width());
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((over->width() - width) / 2, (over->height() - height) / 2, width, height);
}
