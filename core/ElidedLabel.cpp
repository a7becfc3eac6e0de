#include "core/ElidedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setMaxLines(int lines)
{
    maxLines = std::max(lines, 1);
    updateGeometry();
    update();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    int height = QLabel::minimumSizeHint().height();
    if (maxLines > 1 && !isRich())
        height = maxLines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
    return QSize(fontMetrics().horizontalAdvance(kEllipsis) + margins.left() + margins.right(),
                 height);
}

bool ElidedLabel::isRich() const
{
    return textFormat() == Qt::RichText;
}

QString ElidedLabel::plainText() const
{
    return isRich() ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

ElidedLabel::Shown ElidedLabel::shown() const
{
    const QString whole = plainText();
    const int width = contentsRect().width();
    // A rich text's own layout decides its width, its bold parts included.
    const bool fits = isRich() ? QLabel::sizeHint().width() <= this->width()
                               : fontMetrics().horizontalAdvance(whole) <= width;
    if (fits)
        return {{whole}, true};
    if (maxLines > 1 && !isRich())
        return wrapped(whole, width);
    return {{fontMetrics().elidedText(whole, Qt::ElideRight, width)}, false};
}

// Full lines as the text breaks at the width, then the rest on the last
// line, cut when it is longer.
ElidedLabel::Shown ElidedLabel::wrapped(const QString &whole, int width) const
{
    QTextLayout layout(whole, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    Shown result;
    layout.beginLayout();
    for (int index = 0; index < maxLines; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (index == maxLines - 1) {
            const QString rest = whole.mid(line.textStart()).trimmed();
            const QString last = fontMetrics().elidedText(rest, Qt::ElideRight, width);
            result.lines << last;
            result.all = last == rest;
            break;
        }
        result.lines << whole.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

bool ElidedLabel::showsAll() const
{
    return shown().all;
}

QString ElidedLabel::shownText() const
{
    return shown().lines.join(QLatin1Char('\n'));
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    const Shown text = shown();
    if (isRich() && text.all) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, contentsRect(), int(align), palette(), isEnabled(),
                          text.lines.join(QLatin1Char('\n')), foregroundRole());
}
