#pragma once

#include <QString>

// One group of the device tree. Groups nest through parent; devices point to
// their group by id.
struct GroupInfo {
    QString id;
    QString name;
    QString parent; // empty at the top level
};
