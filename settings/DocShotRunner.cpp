#include "settings/DocShotRunner.h"

#include "core/KeptFile.h"
#include "core/StreamLog.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace DocShots {

namespace {

const QString kWebTabTitle = QStringLiteral("Веб-интерфейс");
const QString kDemoAddress = QStringLiteral("https://192.168.1.10:8088/");
constexpr int kRealPort = 18089;
constexpr int kDemoPort = 8088;
const QPoint kWindowOffset(120, 80);

// The blank test looks at a thumbnail: one bright pixel of it is enough.
constexpr int kThumbSide = 32;
constexpr int kLumaRed = 11;
constexpr int kLumaGreen = 16;
constexpr int kLumaBlue = 5;
constexpr int kLumaDark = 287; // 32 x 9, grey 9 and above counts as content

QString tabTitle(const QTabWidget *tabs, int index)
{
    return tabs->tabText(index).remove(QLatin1Char('&'));
}

} // namespace

Runner::Runner(QMainWindow *window, DeviceStore *store, const QString &folder, QObject *parent)
    : QObject(parent), window(window), store(store), folder(folder)
{
}

QMainWindow *Runner::mainWindow() const
{
    return window;
}

void Runner::add(int delayMs, std::function<void()> action)
{
    steps.append({delayMs, std::move(action)});
}

void Runner::next()
{
    if (index >= steps.size()) {
        QCoreApplication::quit();
        return;
    }
    const auto &step = steps.at(index++);
    std::function<void()> action = step.second;
    QTimer::singleShot(step.first, this, [this, action] {
        action();
        next();
    });
}

void Runner::save(QWidget *widget, const QString &name) const
{
    QWidget *top = widget->window();
    top->raise();
    top->activateWindow();
    QCoreApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    const QString why = KeptFile::saveImage(path, picture(widget), "PNG");
    if (!why.isEmpty())
        StreamLog::write(
            QStringLiteral("Снимок для документации %1 не сохранён: %2").arg(path, why));
}

void Runner::saveLater(QWidget *widget, const QString &name, int delayMs, bool close)
{
    const QPointer<QWidget> guard(widget);
    QTimer::singleShot(delayMs, this, [this, guard, name, close] {
        if (!guard)
            return;
        save(guard, name);
        if (close && guard)
            guard->close();
    });
}

void Runner::present(QWidget *widget) const
{
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    widget->show();
    if (!window)
        return;
    // Beside the main window, within the screen when it is small.
    QPoint at = window->pos() + kWindowOffset;
    if (const QScreen *screen = widget->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - widget->width())));
        at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - widget->height())));
    }
    widget->move(at);
}

void Runner::clickPage(const QString &text) const
{
    if (!window)
        return;
    const QList<QAbstractButton *> buttons = window->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text && button->isVisible()) {
            button->click();
            return;
        }
    }
}

QImage Runner::picture(QWidget *widget)
{
    QScreen *screen = widget->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QImage grab;
    QRect frame;
    if (screen) {
        frame = widget->isWindow() ? widget->frameGeometry()
                                   : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QPoint at = frame.topLeft() - screen->geometry().topLeft();
        grab = screen->grabWindow(0, at.x(), at.y(), frame.width(), frame.height()).toImage();
    }
    if (isBlank(grab))
        return rendered(widget);
    grab.setDevicePixelRatio(screen->devicePixelRatio());
    drawViews(grab, widget, frame.topLeft());
    return grab;
}

bool Runner::isBlank(const QImage &grab)
{
    if (grab.isNull())
        return true;
    const QImage thumb =
        grab.scaled(kThumbSide, kThumbSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < thumb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(thumb.constScanLine(y));
        for (int x = 0; x < thumb.width(); ++x) {
            const QRgb pixel = line[x];
            if (kLumaRed * qRed(pixel) + kLumaGreen * qGreen(pixel) + kLumaBlue * qBlue(pixel) >
                kLumaDark)
                return false;
        }
    }
    return true;
}

QImage Runner::rendered(QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::black);
    widget->render(&image);
    drawViews(image, widget, widget->mapToGlobal(QPoint(0, 0)));
    return image;
}

void Runner::drawViews(QImage &image, QWidget *widget, const QPoint &origin)
{
    QList<QOpenGLWidget *> views = widget->findChildren<QOpenGLWidget *>();
    if (auto *self = qobject_cast<QOpenGLWidget *>(widget))
        views.prepend(self);
    QPainter painter(&image);
    for (QOpenGLWidget *view : views) {
        if (!view->isVisible())
            continue;
        const QPoint at = view->mapToGlobal(QPoint(0, 0)) - origin;
        painter.drawImage(QRect(at, view->size()), view->grabFramebuffer());
    }
}

void Runner::showSettingsTab(QTabWidget *tabs, int index)
{
    tabs->setCurrentIndex(index);
    if (tabTitle(tabs, index) == kWebTabTitle)
        maskWebPage(tabs->widget(index));
}

void Runner::maskWebPage(QWidget *page)
{
    // The port first: changing it refreshes the page's address list, which
    // the labels' pass then rewrites.
    const QList<QSpinBox *> spins = page->findChildren<QSpinBox *>();
    for (QSpinBox *spin : spins)
        if (spin->value() == kRealPort)
            spin->setValue(kDemoPort);
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    for (QLabel *label : labels)
        if (label->text().contains(QLatin1String("://")))
            label->setText(maskedAddresses(label->text()));
}

QString Runner::maskedAddresses(const QString &text)
{
    static const QRegularExpression addresses(
        QStringLiteral("(https?://[0-9.]+:[0-9]+/?(<br>|<br/>|\\n)?)+"));
    const QString lineBreak =
        text.contains(QLatin1String("<br")) ? QStringLiteral("<br>") : QStringLiteral("\n");
    QString masked = text;
    return masked.replace(addresses, kDemoAddress + lineBreak);
}

} // namespace DocShots
