#pragma once

#include <QWidget>

class QHBoxLayout;
class QPushButton;

// A short note with buttons, centred over another widget (a table's
// viewport) and kept there when that widget resizes: what to do where a view
// has nothing to show yet. A child of that widget; GUI thread only.
class EmptyHint : public QWidget {
    Q_OBJECT

public:
    EmptyHint(const QString &text, QWidget *over);

    // A button below the note, with the theme's icon of that name.
    QPushButton *addButton(const QString &iconName, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QHBoxLayout *buttons;
};
