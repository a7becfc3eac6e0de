#pragma once

#include <QObject>

namespace Theme {

// Application-wide event filter that keeps the placeholder text of input
// fields ("Пароль", "например: …") dimmer than typed text. The style sheet's
// text colour, set on a field's palette whenever the sheet polishes it, would
// make both the same; after each such palette change the field gets the
// theme's placeholder colour back. Never consumes an event. One instance,
// owned by the application object (Theme::apply makes it).
class PlaceholderFilter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PlaceholderFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Theme
