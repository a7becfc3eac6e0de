#pragma once

#include <QWidget>

class ElidedLabel;
class QHBoxLayout;
class QVBoxLayout;

// The archive page's transport bar: one row of controls with the hint line
// among them where the bar is wide, and the hint on a line of its own under
// the controls where the row would leave it less than the room it asks for
// (a laptop's screen). Where it goes depends on the bar's width alone, not
// on the text, so the bar does not change height as hints come and go.
// GUI thread only.
class TransportBar : public QWidget {
    Q_OBJECT

public:
    explicit TransportBar(QWidget *parent = nullptr);

    // The controls' row; items are added to it in order.
    QHBoxLayout *controls() const { return row; }
    // Puts the hint at the row's current end, stretching; room is the width
    // it needs there, or it takes its own line.
    void addHint(ElidedLabel *label, int room);
    // Whether the hint is in the controls' row.
    bool hintInRow() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeHint();

    QVBoxLayout *box;
    QHBoxLayout *row;
    ElidedLabel *hint = nullptr;
    int hintIndex = -1;
    int hintRoom = 0;
};
