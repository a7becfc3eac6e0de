#include "protocols/PtzPanel.h"

#include "core/CameraInfo.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "protocols/PtzClient.h"
#include "protocols/PtzDialogPrompts.h"
#include "protocols/PtzDrain.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 300;
constexpr int kButton = 48;
constexpr int kFlatButtonHeight = 36;
constexpr double kButtonFontScale = 1.3;
constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 8;
constexpr int kDefaultSpeed = 5;
constexpr int kPresetBoxMinWidth = 150;
constexpr int kSaveIconSize = 20;
constexpr int kMaxPresetNumber = 255;

struct PadCell {
    int row;
    int column;
    const char *text;
    const char *tooltip;
    int pan;
    int tilt;
};

const PadCell kPad[] = {
    {0, 0, "↖", QT_TRANSLATE_NOOP("PtzPanel", "Влево-вверх"), -1, 1},
    {0, 1, "▲", QT_TRANSLATE_NOOP("PtzPanel", "Вверх (↑)"), 0, 1},
    {0, 2, "↗", QT_TRANSLATE_NOOP("PtzPanel", "Вправо-вверх"), 1, 1},
    {1, 0, "◀", QT_TRANSLATE_NOOP("PtzPanel", "Влево (←)"), -1, 0},
    {1, 2, "▶", QT_TRANSLATE_NOOP("PtzPanel", "Вправо (→)"), 1, 0},
    {2, 0, "↙", QT_TRANSLATE_NOOP("PtzPanel", "Влево-вниз"), -1, -1},
    {2, 1, "▼", QT_TRANSLATE_NOOP("PtzPanel", "Вниз (↓)"), 0, -1},
    {2, 2, "↘", QT_TRANSLATE_NOOP("PtzPanel", "Вправо-вниз"), 1, -1},
};

const QString kMinus = QStringLiteral("\u2212");

// The keys of the keyboard table.
bool steeringKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return false;
    }
}

} // namespace

PtzPanel::PtzPanel(DeviceStore *store, QWidget *parent)
    : QWidget(parent, Qt::Tool), store(store), ownPrompts(new PtzDialogPrompts),
      prompts(ownPrompts.get())
{
    setWindowTitle(tr("PTZ-управление"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(8);

    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("SectionTitle"));
    layout->addWidget(titleLabel);
    hintLabel = new QLabel(this);
    hintLabel->setObjectName(QStringLiteral("Hint"));
    hintLabel->setWordWrap(true);
    hintLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(hintLabel);

    controls = new QWidget(this);
    auto *inner = new QVBoxLayout(controls);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    layout->addWidget(controls);

    // Direction pad.
    auto *padRow = new QHBoxLayout;
    auto *pad = new QGridLayout;
    pad->setSpacing(4);
    for (const PadCell &cell : kPad)
        pad->addWidget(
            holdButton(QString::fromUtf8(cell.text), tr(cell.tooltip), cell.pan, cell.tilt, 0, 0),
            cell.row, cell.column);
    auto *stop = new QToolButton(controls);
    stop->setText(QStringLiteral("■"));
    stop->setToolTip(tr("Стоп"));
    stop->setFixedSize(kButton, kButton);
    connect(stop, &QToolButton::clicked, this, [this] {
        if (client)
            client->move(0, 0, 0, 1);
    });
    pad->addWidget(stop, 1, 1);
    padRow->addStretch();
    padRow->addLayout(pad);
    padRow->addStretch();
    inner->addLayout(padRow);

    // Zoom and focus.
    auto *lens = new QGridLayout;
    lens->setHorizontalSpacing(6);
    lens->setColumnStretch(3, 1);
    lens->addWidget(new QLabel(tr("Зум"), controls), 0, 0);
    lens->addWidget(holdButton(kMinus, tr("Отдалить (−)"), 0, 0, -1, 0), 0, 1);
    lens->addWidget(holdButton(QStringLiteral("+"), tr("Приблизить (+)"), 0, 0, 1, 0), 0, 2);
    focusLabel = new QLabel(tr("Фокус"), controls);
    focusNearBtn = holdButton(kMinus, tr("Фокус ближе (PgDn)"), 0, 0, 0, -1);
    focusFarBtn = holdButton(QStringLiteral("+"), tr("Фокус дальше (PgUp)"), 0, 0, 0, 1);
    lens->addWidget(focusLabel, 1, 0);
    lens->addWidget(focusNearBtn, 1, 1);
    lens->addWidget(focusFarBtn, 1, 2);
    inner->addLayout(lens);

    // Speed.
    auto *speedRow = new QHBoxLayout;
    speedRow->addWidget(new QLabel(tr("Скорость"), controls));
    speedSlider = new QSlider(Qt::Horizontal, controls);
    speedSlider->setRange(kMinSpeed, kMaxSpeed);
    speedSlider->setValue(kDefaultSpeed);
    speedSlider->setPageStep(1);
    speedRow->addWidget(speedSlider, 1);
    inner->addLayout(speedRow);

    // Presets.
    auto *presetRow = new QHBoxLayout;
    presetBox = new QComboBox(controls);
    presetBox->setMinimumWidth(kPresetBoxMinWidth);
    presetBox->setToolTip(tr("Предустановки (сохранённые положения камеры)"));
    presetRow->addWidget(presetBox, 1);
    auto *go = new QPushButton(tr("Перейти"), controls);
    presetRow->addWidget(go);
    auto *save = new QToolButton(controls);
    save->setIcon(Theme::icon(QStringLiteral("save"), Theme::kText, kSaveIconSize));
    save->setToolTip(tr("Запомнить текущее положение как предустановку…"));
    presetRow->addWidget(save);
    inner->addLayout(presetRow);
    connect(go, &QPushButton::clicked, this, &PtzPanel::gotoChosen);
    // The closed list cannot change its entry by itself (see eventFilter):
    // activated comes only from an entry picked in the open list.
    connect(presetBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        if (client && index >= 0)
            client->gotoPreset(presetBox->itemData(index).toString());
    });
    connect(save, &QToolButton::clicked, this, &PtzPanel::savePreset);

    auto *help = new QLabel(tr("Удерживайте кнопку — камера поворачивается, отпустите — "
                               "остановка. Клавиши: стрелки, + и −."),
                            controls);
    help->setObjectName(QStringLiteral("Hint"));
    help->setWordWrap(true);
    inner->addWidget(help);

    setControlsEnabled(false);

    // The controls take the keys before the panel sees them: the buttons
    // move the focus on arrows, the slider changes the speed and the list
    // its entry.
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->window() == this)
            child->installEventFilter(this);
    }
}

PtzPanel::~PtzPanel()
{
    releaseClient();
}

void PtzPanel::releaseClient()
{
    if (!client)
        return;
    PtzClient *old = client;
    client = nullptr;
    // Its late results reach nobody.
    old->disconnect(this);
    old->move(0, 0, 0, 1);
    PtzDrain::instance()->adopt(old);
}

void PtzPanel::setPrompts(PtzPrompts *replacement)
{
    prompts = replacement ? replacement : ownPrompts.get();
}

QToolButton *PtzPanel::holdButton(const QString &text, const QString &tooltip, int pan, int tilt,
                                  int zoom, int focus)
{
    auto *button = new QToolButton(controls);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setFixedSize(kButton, pan != 0 || tilt != 0 ? kButton : kFlatButtonHeight);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * kButtonFontScale);
    button->setFont(font);
    // The slider is read at each press: a change during a hold counts from
    // the next press.
    connect(button, &QToolButton::pressed, this, [this, pan, tilt, zoom, focus] {
        if (!client)
            return;
        if (focus != 0)
            client->focus(focus, speedSlider->value());
        else
            client->move(pan, tilt, zoom, speedSlider->value());
    });
    connect(button, &QToolButton::released, this, [this, focus] {
        if (!client)
            return;
        if (focus != 0)
            client->focus(0, speedSlider->value());
        else
            client->move(0, 0, 0, 1);
    });
    return button;
}

void PtzPanel::setCamera(const QString &id)
{
    releaseClient();
    cameraId = id;

    CameraInfo camera;
    QString deviceId;
    int channel = 0;
    const DeviceInfo *device = nullptr;
    if (store->visible(id, DeviceStore::LiveRight) && store->channel(id, &camera) &&
        parseChannelId(id, &deviceId, &channel))
        device = store->device(deviceId);

    titleLabel->setText(camera.name.isEmpty() ? tr("Камера") : camera.name);
    presetBox->clear();
    if (!device) {
        hintLabel->setText(tr("Камера не найдена"));
        setControlsEnabled(false);
        return;
    }
    hintLabel->setText(tr("Проверка поддержки PTZ…"));
    setControlsEnabled(false);
    client = new PtzClient(*device, channel, this);
    connect(client, &PtzClient::ready, this, &PtzPanel::onReady);
    connect(client, &PtzClient::presetsChanged, this, &PtzPanel::fillPresets);
    connect(client, &PtzClient::failed, this,
            [this](const QString &message) { hintLabel->setText(message); });
    client->probe();
}

void PtzPanel::onReady(bool supported, const QString &message)
{
    if (supported) {
        hintLabel->setText(message);
        setControlsEnabled(true);
        setFocus(Qt::OtherFocusReason);
    } else {
        hintLabel->setText(message + tr(". Управление недоступно."));
        setControlsEnabled(false);
    }
}

void PtzPanel::setControlsEnabled(bool on)
{
    controls->setEnabled(on);
    const bool focusRow = on && client && client->kind == PtzClient::KindDahua;
    focusLabel->setVisible(focusRow);
    focusNearBtn->setVisible(focusRow);
    focusFarBtn->setVisible(focusRow);
}

void PtzPanel::gotoChosen()
{
    if (client && presetBox->currentIndex() >= 0)
        client->gotoPreset(presetBox->currentData().toString());
}

void PtzPanel::fillPresets()
{
    const QString chosen = presetBox->currentData().toString();
    presetBox->clear();
    if (!client)
        return;
    for (const PtzClient::Preset &preset : client->presets) {
        const QString text = preset.name.isEmpty()
                                 ? tr("Предустановка %1").arg(preset.token)
                                 : QStringLiteral("%1. %2").arg(preset.token, preset.name);
        presetBox->addItem(text, preset.token);
    }
    if (presetBox->count() == 0)
        presetBox->setPlaceholderText(tr("Нет предустановок"));
    const int index =
        presetBox->findData(chosen, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        presetBox->setCurrentIndex(index);
}

void PtzPanel::savePreset()
{
    if (!client || client->kind == PtzClient::KindNone)
        return;
    const QPointer<PtzClient> target = client;
    const QString title = tr("Предустановка");
    QString token;
    if (target->kind != PtzClient::KindOnvif) {
        int largest = 0;
        for (const PtzClient::Preset &preset : target->presets)
            largest = qMax(largest, preset.token.toInt());
        int number = 0;
        if (!prompts->askNumber(
                this, title, tr("Номер предустановки (занятый — будет перезаписан):"),
                qBound(1, largest + 1, kMaxPresetNumber), 1, kMaxPresetNumber, &number))
            return;
        token = QString::number(number);
    }
    QString name;
    if (!prompts->askText(this, title, tr("Название (необязательно):"), &name))
        return;
    if (!target)
        return;
    if (!token.isEmpty()) {
        for (const PtzClient::Preset &preset : target->presets) {
            if (preset.token != token)
                continue;
            if (!prompts->askYesNo(
                    this, title,
                    tr("Предустановка %1 уже есть на камере. Перезаписать текущим положением?")
                        .arg(token)))
                return;
            break;
        }
    }
    if (!target)
        return;
    target->savePreset(token, name.trimmed());
    hintLabel->setText(tr("Предустановка отправлена на камеру"));
}

// ---- keyboard ----

void PtzPanel::moveByKeys()
{
    client->move(keyPan, keyTilt, keyZoom, speedSlider->value());
}

void PtzPanel::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (event->isAutoRepeat() || !steeringKey(key) || !client || !controls->isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Left:
        keyPan = -1;
        break;
    case Qt::Key_Right:
        keyPan = 1;
        break;
    case Qt::Key_Up:
        keyTilt = 1;
        break;
    case Qt::Key_Down:
        keyTilt = -1;
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        keyZoom = 1;
        break;
    case Qt::Key_Minus:
        keyZoom = -1;
        break;
    default: // PageUp, PageDown
        keyFocus = key == Qt::Key_PageUp ? 1 : -1;
        client->focus(keyFocus, speedSlider->value());
        return;
    }
    moveByKeys();
}

void PtzPanel::keyReleaseEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (event->isAutoRepeat() || !client) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        keyPan = 0;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        keyTilt = 0;
        break;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Equal:
        keyZoom = 0;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        keyFocus = 0;
        client->focus(0, speedSlider->value());
        return;
    default:
        QWidget::keyReleaseEvent(event);
        return;
    }
    moveByKeys();
}

bool PtzPanel::keysHeld() const
{
    return keyPan != 0 || keyTilt != 0 || keyZoom != 0 || keyFocus != 0;
}

void PtzPanel::releaseHeldKeys()
{
    if (client)
        client->move(0, 0, 0, 1);
    keyPan = 0;
    keyTilt = 0;
    keyZoom = 0;
    keyFocus = 0;
}

void PtzPanel::hideEvent(QHideEvent *event)
{
    releaseHeldKeys();
    QWidget::hideEvent(event);
}

void PtzPanel::focusOutEvent(QFocusEvent *event)
{
    if (keysHeld())
        releaseHeldKeys();
    QWidget::focusOutEvent(event);
}

void PtzPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && keysHeld())
        releaseHeldKeys();
    QWidget::changeEvent(event);
}

bool PtzPanel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        if (steeringKey(key->key())) {
            if (event->type() == QEvent::KeyPress)
                keyPressEvent(key);
            else
                keyReleaseEvent(key);
            // Taken even when nothing moved: the control must never see it.
            key->accept();
            return true;
        }
        if (watched == presetBox && event->type() == QEvent::KeyPress)
            return presetBoxKey(key);
        break;
    }
    case QEvent::Wheel:
        // Turning the wheel over the closed list would pick another entry.
        if (watched == presetBox)
            return true;
        break;
    case QEvent::FocusOut:
        // As for the panel itself: the release may go elsewhere.
        if (keysHeld())
            releaseHeldKeys();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool PtzPanel::presetBoxKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        gotoChosen();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Space: // opens the list
    case Qt::Key_F4:    // opens the list
    case Qt::Key_Escape:
        return false;
    default:
        // Home, End and typed text would pick an entry of the closed list.
        return true;
    }
}
