#pragma once

// Names and sizes the main window's source files and its helpers share.

#include <QString>

namespace MainWindowConstants {

inline const QString kProductName = QStringLiteral("ORV.CAM Viewer");
inline const QString kAdminRole = QStringLiteral("admin");
constexpr int kIconSize = 20;

// Hardware decoding switched off in the registry's choice.
inline const QString kHwOff = QStringLiteral("off");

// Settings keys.
inline const QString kShowInfoKey = QStringLiteral("grid/showInfo");
inline const QString kPanelHiddenKey = QStringLiteral("window/panelHidden");
inline const QString kGeometryKey = QStringLiteral("window/geometry");
inline const QString kSplitterKey = QStringLiteral("window/splitter");

} // namespace MainWindowConstants
