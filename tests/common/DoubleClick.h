#pragma once

#include <QAbstractItemView>
#include <QPoint>
#include <QtTest>

// The whole sequence a real double click on a view produces: click, then the
// second press arriving as a double click, then its release.
inline void doubleClickOn(QAbstractItemView &view, const QPoint &pos)
{
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}
