#pragma once

#include <QLabel>
#include <QStringList>

// A label that never makes its window wider: it asks for the width of its
// whole text where there is room, but can shrink to a few pixels, and a text
// wider than the label is drawn cut with "…". text() keeps the whole text;
// what the label shows in full goes into its tool tip by the caller.
// A rich text (setTextFormat(Qt::RichText)) is drawn as it is while it fits
// on one line, and as its plain words cut with "…" once it does not. With
// more lines allowed (setMaxLines), a plain text that does not fit on one
// line wraps, at spaces where it can, and its last line is cut.
// GUI thread only.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // How many lines a plain text may take; 1 by default.
    void setMaxLines(int lines);

    QSize minimumSizeHint() const override;
    // The text as shown: the whole text, or its start and "…"; a rich text
    // that does not fit shows its plain words. Wrapped lines are joined
    // with "\n".
    QString shownText() const;
    // Whether the label shows its whole text.
    bool showsAll() const;
    // The text's words without their markup.
    QString plainText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Shown {
        QStringList lines;
        bool all = true;
    };
    bool isRich() const;
    Shown shown() const;
    Shown wrapped(const QString &whole, int width) const;

    int maxLines = 1;
};
