#include "core/DarkTitleFilter.h"

#include "core/Theme.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace {

// Dynamic property on a window: the dark title bar was already requested.
constexpr char kDarkTitleProperty[] = "darkTitle";

} // namespace

namespace Theme {

DarkTitleFilter::~DarkTitleFilter() = default;

bool DarkTitleFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow() || widget->property(kDarkTitleProperty).toBool())
        return false;
    widget->setProperty(kDarkTitleProperty, true);
    darkTitleBar(widget);
    return false;
}

} // namespace Theme
