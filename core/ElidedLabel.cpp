#include "core/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocumentFragment>

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(kEllipsis) + margins.left() + margins.right(),
                 QLabel::minimumSizeHint().height());
}

bool ElidedLabel::isRich() const
{
    return textFormat() == Qt::RichText;
}

QString ElidedLabel::plainText() const
{
    return isRich() ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

bool ElidedLabel::showsAll() const
{
    // A rich text's own layout decides its width, its bold parts included.
    if (isRich())
        return QLabel::sizeHint().width() <= width();
    return fontMetrics().horizontalAdvance(text()) <= contentsRect().width();
}

QString ElidedLabel::shownText() const
{
    if (showsAll())
        return plainText();
    return fontMetrics().elidedText(plainText(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    if (isRich() && showsAll()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, contentsRect(), int(align), palette(), isEnabled(), shownText(),
                          foregroundRole());
}
