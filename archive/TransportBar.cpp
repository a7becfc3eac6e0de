#include "archive/TransportBar.h"

#include "core/ElidedLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int kMarginX = 8;
constexpr int kMarginY = 4;
constexpr int kRowSpacing = 2;

} // namespace

TransportBar::TransportBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BottomBar"));
    box = new QVBoxLayout(this);
    box->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
    box->setSpacing(0);
    row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kRowSpacing);
    box->addLayout(row);
}

void TransportBar::addHint(ElidedLabel *label, int room)
{
    hint = label;
    hintRoom = room;
    hintIndex = row->count();
    row->addWidget(hint, 1);
}

bool TransportBar::hintInRow() const
{
    return hint && row->indexOf(hint) >= 0;
}

void TransportBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHint();
}

void TransportBar::placeHint()
{
    if (!hint)
        return;
    const bool inRow = hintInRow();
    int others = row->minimumSize().width();
    if (inRow)
        others -= hint->minimumSizeHint().width() + row->spacing();
    const QMargins margins = box->contentsMargins();
    const int free = width() - margins.left() - margins.right() - others - row->spacing();
    const bool fits = free >= hintRoom;
    if (fits == inRow)
        return;
    if (fits) {
        box->removeWidget(hint);
        row->insertWidget(hintIndex, hint, 1);
    } else {
        row->removeWidget(hint);
        box->addWidget(hint);
    }
}
