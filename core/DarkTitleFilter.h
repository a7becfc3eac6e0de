#pragma once

#include <QObject>

namespace Theme {

// Application-wide event filter that asks for a dark title bar once per
// window, at its first show, so windows that never call Theme::darkTitleBar
// themselves still get one. Never consumes an event. One instance, owned by
// the application object (Theme::apply makes it).
class DarkTitleFilter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~DarkTitleFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace Theme
