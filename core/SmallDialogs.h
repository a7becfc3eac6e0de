#pragma once

#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

// The program's small input and message boxes, each made wide enough for the
// window manager to show its whole title: the platform sends the title with
// " — ORV.CAM Viewer" after it, and a box sized to its one line of input or
// text would have that title cut ("Новая... iewer"). GUI thread; modal.
namespace SmallDialogs {

// Widens the dialog, once its title and layout are set, to what its title
// bar needs (never past its screen). A message box fixes its own size when
// shown, from its layout: the width goes in there.
void fitTitle(QDialog *dialog);

// A one-line text input; masked: typed as a password. True and the text in
// *out only when accepted.
bool askText(QWidget *parent, const QString &title, const QString &label, const QString &proposed,
             bool masked, QString *out);
// A number input from min to max in steps of one; true and *out when accepted.
bool askNumber(QWidget *parent, const QString &title, const QString &label, int value, int min,
               int max, int *out);
// A message with one OK button.
void message(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text);

} // namespace SmallDialogs
