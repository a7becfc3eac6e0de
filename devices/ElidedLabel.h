#pragma once

#include <QLabel>

// A one-line label of plain text that may get less room than its text needs:
// it then shows the start of the text and "…" rather than a word cut off,
// and it can shrink to nothing, so that a layout takes room from it before
// its neighbours. GUI thread only.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
