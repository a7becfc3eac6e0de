#pragma once

#include <QString>
#include <QStringList>

class DeviceStore;
class QTreeWidget;
class QTreeWidgetItem;

// A registry that shows every rule of the device tree at once: nested groups
// whose names sort around their parent's, an orphan chain, a parent cycle, an
// empty group, one-, four- and zero-channel devices, names that sort
// differently by locale than by code unit, and an operator who may see only
// some channels.
namespace TreeFixture {

// Group ids.
inline const QString kPavilion = QStringLiteral("g-pavilion"); // "Павильон", top level
inline const QString kLoft = QStringLiteral("g-loft");   // "Антресоль" below the pavilion
inline const QString kTier = QStringLiteral("g-tier");   // "Ярус" below the pavilion
inline const QString kEmpty = QStringLiteral("g-empty"); // "Пустая", no devices
inline const QString kStore = QStringLiteral("g-store"); // "Склад"
inline const QString kGarage = QStringLiteral("g-garage"); // "Гараж", parent missing
inline const QString kBox = QStringLiteral("g-box");       // "Бокс", parent the garage
inline const QString kCycle1 = QStringLiteral("g-cycle1"); // "Цикл-1" <-> "Цикл-2"
inline const QString kCycle2 = QStringLiteral("g-cycle2");

// Device ids.
inline const QString kEntrance = QStringLiteral("d-entrance"); // "Камера Вход", 1 ch, Склад
inline const QString kRecorder = QStringLiteral("d-rec"); // "Регистратор", 4 ch, Антресоль
inline const QString kAlpha = QStringLiteral("d-alpha");   // "alpha", top level
inline const QString kBravo = QStringLiteral("d-bravo");   // "Bravo", top level
inline const QString kFir = QStringLiteral("d-fir");       // "Ёрш", Гараж
inline const QString kBeetle = QStringLiteral("d-beetle"); // "Ель", Гараж
inline const QString kStray = QStringLiteral("d-stray");   // "Stray", group missing
inline const QString kSecret = QStringLiteral("d-secret"); // "Секретный", 4 ch
inline const QString kZero = QStringLiteral("d-zero");     // "Zero", 0 ch

void fill(DeviceStore &store);
// Users on; "oper" may see d-entrance/1, d-rec/1 (live), d-rec/3 (archive),
// d-alpha/1, d-fir/1, d-beetle/1 and d-stray/1 — not Bravo, not Секретный.
void loginOperator(DeviceStore &store);

// One line per item in tree order: two blanks per level, "G", "D" or "C",
// a blank and the text; items with children end in " [+]" when expanded,
// " [-]" when collapsed.
QStringList dump(const QTreeWidget &tree);

// The item whose id role equals id, or null.
QTreeWidgetItem *findItem(const QTreeWidget &tree, const QString &id);

} // namespace TreeFixture
