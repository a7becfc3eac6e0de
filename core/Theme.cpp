#include "core/Theme.h"

#include "core/KeptFile.h"
#include "core/PlaceholderFilter.h"
#include "core/TitleBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPolygonF>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>

#include <iterator>

namespace {

constexpr char kStyleName[] = "Fusion";
constexpr char kFontFamily[] = "Segoe UI";
constexpr qreal kFontPointSize = 9.0;
constexpr char kFullScreenBorderFunction[] = "WindowsSetHasBorderInFullScreen";

constexpr int kArrowWidth = 20;
constexpr int kArrowHeight = 12;
constexpr qreal kArrowPenWidth = 2.2;
constexpr char kArrowFormat[] = "PNG";
constexpr char kArrowToken[] = "@arrow@";

// %1 kBg, %2 kText, %3 kPanel2, %4 kBorder, %5 kHeader, %6 kAccent,
// %7 kTextDim, %8 kDanger, %9 kPanel; kArrowToken the arrow image (a path may
// hold a '%', so it goes in after the colours).
const char kStyleSheet[] = R"CSS(
* { outline: none; }
QWidget { background: %1; color: %2; font-size: 9pt; }
QMainWindow, QDialog { background: %1; }
QToolTip { background: %3; color: %2; border: 1px solid %4; padding: 4px; }
#Header { background: %5; border-bottom: 2px solid %6; }
#Header QLabel { background: transparent; }
#Logo { font-size: 15pt; color: #e8eaee; letter-spacing: 1px; }
#HeaderTab { background: transparent; border: none; color: %7; font-size: 10pt; padding: 0 22px;
             border-bottom: 3px solid transparent; }
#HeaderTab:hover { color: #ffffff; }
#HeaderTab:checked { color: #ffffff; border-bottom: 3px solid %6; }
#HeaderTab:disabled, #HeaderTab:disabled:hover { color: #5c616a; }
#Clock { color: #e8eaee; font-size: 10pt; }
#HeaderInfo { color: %7; }
#HeaderBtn { background: transparent; border: none; padding: 4px; border-radius: 3px; }
#HeaderBtn:hover { background: %3; }
#ToolRow { background: %1; border-bottom: 1px solid %4; }
#BottomBar { background: %5; border-top: 1px solid %4; }
#BottomBar QLabel { background: transparent; }
QToolButton { background: transparent; border: 1px solid transparent; border-radius: 3px;
              padding: 4px 8px; color: %2; }
QToolButton:hover { background: %3; border-color: %4; }
QToolButton:pressed, QToolButton:checked { background: #1b3a5c; border-color: %6; }
QToolButton[popupMode="2"][toolButtonStyle="2"] { padding-right: 22px; }
QToolButton::menu-indicator { image: url("@arrow@"); width: 10px; height: 6px;
    subcontrol-origin: padding; subcontrol-position: center right; right: 7px; }
QToolButton#qt_calendar_monthbutton { padding-right: 22px; }
#LayoutBtn { padding: 3px; }
#BottomBar QToolButton[popupMode="0"] { padding: 4px; }
#BottomBar QToolButton#LayoutBtn { padding: 2px; }
QPushButton { background: %3; border: 1px solid %4; border-radius: 3px; padding: 5px 14px;
              color: %2; }
QPushButton:hover { background: #353940; border-color: #50555e; }
QPushButton:pressed { background: #1b3a5c; }
QPushButton:disabled { color: #5c616a; }
QPushButton#Primary { background: %6; border-color: %6; color: white; }
QPushButton#Primary:hover { background: #42a5f5; }
QPushButton#Primary:disabled { background: %3; border-color: %4; color: #5c616a; }
QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextEdit {
    background: #17191c; border: 1px solid %4; border-radius: 2px; padding: 4px 6px; color: %2;
    selection-background-color: %6; }
QLineEdit:focus, QSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus { border-color: %6; }
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: #5c616a; background: #1f2125; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow { image: url("@arrow@"); width: 10px; height: 6px; margin-right: 6px; }
QComboBox QAbstractItemView { background: %3; border: 1px solid %4; selection-background-color: %6; }
QSpinBox::up-button, QSpinBox::down-button { width: 14px; background: %3; border: none; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #353940; }
QSpinBox::up-arrow { image: url(:/spin_up.svg); width: 10px; height: 6px; }
QSpinBox::down-arrow { image: url(:/spin_down.svg); width: 10px; height: 6px; }
QSpinBox::up-arrow:disabled, QSpinBox::down-arrow:disabled { image: none; }
QTreeView, QTableView, QListView { background: %9; alternate-background-color: %3;
    border: 1px solid %4; gridline-color: #34373d; selection-background-color: #1e4a7a;
    selection-color: #ffffff; }
QTreeView::item, QTableView::item { padding: 3px; }
QTreeView::item:hover, QTableView::item:hover { background: #30343b; }
QTreeView::item:selected, QTableView::item:selected { background: #1e4a7a; }
QHeaderView { background: %5; }
QHeaderView::section { background: %5; color: %7; border: none; border-right: 1px solid %4;
                       border-bottom: 1px solid %4; padding: 6px 6px; }
QTableCornerButton::section { background: %5; border: none; }
QScrollBar:vertical { background: %1; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #4a4f58; min-height: 30px; border-radius: 4px; margin: 2px; }
QScrollBar:horizontal { background: %1; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: #4a4f58; min-width: 30px; border-radius: 4px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QSplitter::handle { background: %4; }
QSplitter::handle:horizontal { width: 1px; }
QMenu { background: %3; border: 1px solid %4; padding: 4px; }
QMenu::item { padding: 5px 24px 5px 22px; }
QMenu::item:selected { background: %6; color: white; }
QMenu::separator { height: 1px; background: %4; margin: 4px 6px; }
QCheckBox::indicator, QAbstractItemView::indicator { width: 14px; height: 14px;
    border: 1px solid #5a5f68; background: #17191c; border-radius: 2px; }
QCheckBox::indicator:hover, QAbstractItemView::indicator:hover { border-color: %6; }
QCheckBox::indicator:checked, QAbstractItemView::indicator:checked { background: %6;
    border-color: %6; image: url(:/check.svg); }
QCheckBox::indicator:indeterminate, QAbstractItemView::indicator:indeterminate { background: %6;
    border-color: %6; image: url(:/check_partial.svg); }
QCheckBox::indicator:disabled { border-color: #3a3e45; background: #1d1f23; }
QProgressBar { background: #17191c; border: 1px solid %4; border-radius: 2px; text-align: center;
               height: 16px; }
QProgressBar::chunk { background: %6; }
QTabWidget::pane { border: 1px solid %4; top: -1px; }
QTabBar::tab { background: transparent; color: %7; padding: 8px 16px;
               border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: white; border-bottom: 2px solid %6; }
QGroupBox { border: 1px solid %4; border-radius: 3px; margin-top: 10px; padding-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; color: %7; }
QStatusBar { background: %5; color: %7; }
#Hint { color: %7; }
)CSS";

QString colourName(const QColor &colour)
{
    return colour.name(QColor::HexRgb);
}

QPalette themePalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::kBg);
    palette.setColor(QPalette::WindowText, Theme::kText);
    palette.setColor(QPalette::Base, Theme::kPanel);
    palette.setColor(QPalette::AlternateBase, Theme::kPanel2);
    palette.setColor(QPalette::Text, Theme::kText);
    palette.setColor(QPalette::Button, Theme::kPanel2);
    palette.setColor(QPalette::ButtonText, Theme::kText);
    palette.setColor(QPalette::Highlight, Theme::kAccent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, Theme::kPanel2);
    palette.setColor(QPalette::ToolTipText, Theme::kText);
    palette.setColor(QPalette::Link, Theme::kAccent);
    // Dimmer than typed text, so that an empty field does not look filled in
    // (PlaceholderFilter keeps it so under the style sheet).
    palette.setColor(QPalette::PlaceholderText, Theme::kTextDim);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, Theme::kDisabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, Theme::kDisabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::kDisabled);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::kDisabled);
    return palette;
}

// The per-user folder for the arrow image. Not the shared temporary folder:
// there another local user could plant a link under the fixed file name.
QString arrowFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder;
}

QImage arrowImage()
{
    QImage image(kArrowWidth, kArrowHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::kText, kArrowPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF points[] = {{3, 3}, {10, 9}, {17, 3}};
    painter.drawPolyline(points, int(std::size(points)));
    return image;
}

// Writes the arrow anew and returns its path. A failed write is not reported:
// the combo boxes then simply show no arrow. The save would write through a
// link found at that name, so the link itself is removed first.
QString writeArrowImage()
{
    const QString folder = arrowFolder();
    if (folder.isEmpty())
        return QString();
    const QString path = folder + QLatin1Char('/') + QLatin1String(Theme::kArrowFileName);
    if (!QDir().mkpath(folder))
        return path;
    if (QFileInfo(path).isSymLink())
        QFile::remove(path);
    KeptFile::saveImage(path, arrowImage(), kArrowFormat);
    return path;
}

// Placeholders are replaced by name, not by QString::arg: %8 has no rule using
// it, and arg would number the remaining ones anew and shift %9.
QString styleSheet(const QString &arrowPath)
{
    const QColor colours[] = {Theme::kBg,      Theme::kText,   Theme::kPanel2,
                              Theme::kBorder,  Theme::kHeader, Theme::kAccent,
                              Theme::kTextDim, Theme::kDanger, Theme::kPanel};
    QString sheet = QString::fromUtf8(kStyleSheet);
    for (int i = 0; i < int(std::size(colours)); ++i)
        sheet.replace(QLatin1Char('%') + QString::number(i + 1), colourName(colours[i]));
    return sheet.replace(QLatin1String(kArrowToken), arrowPath);
}

} // namespace

namespace Theme {

void apply(QApplication &app)
{
    app.installEventFilter(new DarkTitleFilter(&app));
    app.installEventFilter(new PlaceholderFilter(&app));
    QApplication::setStyle(QStyleFactory::create(QLatin1String(kStyleName)));
    QApplication::setPalette(themePalette());

    QFont font = QApplication::font();
    font.setFamily(QLatin1String(kFontFamily));
    font.setPointSizeF(kFontPointSize);
    QApplication::setFont(font);

    app.setStyleSheet(styleSheet(writeArrowImage()));
}

void darkTitleBar(QWidget *widget)
{
    TitleBar::requestDark(widget);
}

void fullScreenFriendly(QWidget *widget)
{
    if (!widget)
        return;
    widget->winId();
    QWindow *window = widget->windowHandle();
    if (!window)
        return;
    using SetHasBorder = void (*)(QWindow *, bool);
    const QFunctionPointer function =
        QGuiApplication::platformFunction(QByteArray(kFullScreenBorderFunction));
    if (function)
        reinterpret_cast<SetHasBorder>(function)(window, true);
}

} // namespace Theme
