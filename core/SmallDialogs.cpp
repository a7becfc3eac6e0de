#include "core/SmallDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace {

// How window managers draw a title: a bold face a little larger than the
// program's text, and beside it the window's icon and its three buttons.
constexpr qreal kTitleFontPt = 11.0;
constexpr int kTitleBarReserve = 150;
// Room left on the screen beside the widest box.
constexpr int kScreenMargin = 40;
// What Qt's xcb platform puts between a window's title and the program's name.
const QString kNameSeparator = QStringLiteral(" \u2014 ");

// The title as the title bar shows it.
QString shownTitle(const QWidget *window)
{
    const QString name = QGuiApplication::applicationDisplayName();
    const QString title = window->windowTitle();
    if (name.isEmpty() || title.endsWith(name))
        return title;
    return title.isEmpty() ? name : title + kNameSeparator + name;
}

int titleWidth(const QWidget *window)
{
    QFont font = QApplication::font();
    font.setPointSizeF(kTitleFontPt);
    font.setBold(true);
    const int wanted = QFontMetrics(font).horizontalAdvance(shownTitle(window)) + kTitleBarReserve;
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return wanted;
    return std::min(wanted, screen->availableGeometry().width() - kScreenMargin);
}

// The dialog's own parts decide its size on every layout pass; a fixed-width
// spacer among them keeps the width from going below the title's.
void reserveWidth(QDialog *dialog, int width)
{
    // An input dialog builds its layout when first measured; made later, it
    // would set the dialog's minimum size anew.
    dialog->minimumSizeHint();
    QLayout *layout = dialog->layout();
    if (!layout) {
        dialog->setMinimumWidth(width);
        return;
    }
    const QMargins margins = layout->contentsMargins();
    const int inside = width - margins.left() - margins.right();
    if (inside <= 0)
        return;
    auto *spacer = new QSpacerItem(inside, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // A message box's grid gets a row of its own under every column, so
    // that the width goes to the text, not to a column of its own.
    if (auto *grid = qobject_cast<QGridLayout *>(layout))
        grid->addItem(spacer, grid->rowCount(), 0, 1, grid->columnCount());
    else
        layout->addItem(spacer);
}

} // namespace

namespace SmallDialogs {

void fitTitle(QDialog *dialog)
{
    reserveWidth(dialog, titleWidth(dialog));
}

bool askText(QWidget *parent, const QString &title, const QString &label, const QString &proposed,
             bool masked, QString *out)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(proposed);
    fitTitle(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *out = dialog.textValue();
    return true;
}

bool askNumber(QWidget *parent, const QString &title, const QString &label, int value, int min,
               int max, int *out)
{
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setIntRange(min, max);
    dialog.setIntValue(value);
    dialog.setIntStep(1);
    fitTitle(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *out = dialog.intValue();
    return true;
}

void message(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    fitTitle(&box);
    box.exec();
}

} // namespace SmallDialogs
