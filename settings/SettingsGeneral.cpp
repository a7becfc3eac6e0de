// The settings window's general page: folders, main-stream threshold,
// decoding, start at logon and the tray.

#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "devices/Prompts.h"
#include "settings/Autostart.h"
#include "settings/SettingsDialog.h"
#include "settings/TrayOption.h"
#include "video/StreamDecoder.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>

namespace {

constexpr int kMargin = 16;
constexpr int kRowSpacing = 10;
constexpr int kButtonIconSize = 20;
constexpr int kThresholdMin = 120;
constexpr int kThresholdMax = 4320;
constexpr int kThresholdStep = 60;

QToolButton *toolButton(const QString &icon, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Theme::icon(icon, Theme::kText, kButtonIconSize));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

QToolButton *dirButton(QLineEdit *edit, QWidget *parent, Prompts *prompts)
{
    QToolButton *button =
        toolButton(QStringLiteral("folderopen"), QObject::tr("Выбрать папку"), parent);
    QObject::connect(button, &QToolButton::clicked, parent, [edit, parent, prompts] {
        const QString chosen =
            prompts->existingDirectory(parent, QObject::tr("Выбор папки"), edit->text());
        if (!chosen.isEmpty())
            edit->setText(QDir::toNativeSeparators(chosen));
    });
    return button;
}

QWidget *folderRow(QLineEdit *edit, QWidget *page, Prompts *prompts)
{
    auto *row = new QWidget(page);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(dirButton(edit, page, prompts));
    QToolButton *open = toolButton(QStringLiteral("folder"), QObject::tr("Открыть папку"), page);
    QObject::connect(open, &QToolButton::clicked, page, [edit] {
        const QString folder = QDir::fromNativeSeparators(edit->text());
        QDir().mkpath(folder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    layout->addWidget(open);
    return row;
}

// Ticked when the program decodes on the video card. Without one the box is
// off and cannot be changed, saying so once; the stored wish stays for a
// computer that gets one.
QCheckBox *hwDecodeCheckBox(const DeviceStore &store, QWidget *page)
{
    const QString hardware = StreamDecoder::hwName();
    if (hardware.isEmpty()) {
        auto *box = new QCheckBox(
            SettingsDialog::tr("Декодирование на видеокарте: %1").arg(StreamDecoder::hwSummary()),
            page);
        box->setEnabled(false);
        return box;
    }
    auto *box =
        new QCheckBox(SettingsDialog::tr("Декодирование на видеокарте (%1)").arg(hardware), page);
    box->setChecked(store.hwDecode != QLatin1String("off"));
    return box;
}

} // namespace

QWidget *SettingsDialog::buildGeneral()
{
    auto *page = new QWidget(this);
    auto *form = new QFormLayout(page);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    form->setVerticalSpacing(kRowSpacing);

    recordDirEdit = new QLineEdit(QDir::toNativeSeparators(store->recordDir()), page);
    snapshotDirEdit = new QLineEdit(QDir::toNativeSeparators(store->snapshotDir()), page);
    form->addRow(tr("Папка записей:"), folderRow(recordDirEdit, page, prompts));
    form->addRow(tr("Папка снимков:"), folderRow(snapshotDirEdit, page, prompts));

    thresholdSpin = new QSpinBox(page);
    thresholdSpin->setRange(kThresholdMin, kThresholdMax);
    thresholdSpin->setSingleStep(kThresholdStep);
    thresholdSpin->setSuffix(tr(" пикс."));
    thresholdSpin->setValue(store->mainStreamThreshold);
    thresholdSpin->setToolTip(tr("Если плитка выше этого значения — показывается основной "
                                 "поток, иначе дополнительный"));
    form->addRow(tr("Основной поток с высоты плитки:"), thresholdSpin);

    hwDecodeBox = hwDecodeCheckBox(*store, page);
    form->addRow(QString(), hwDecodeBox);

    autostartBox = new QCheckBox(tr("Запускать при входе в систему (свёрнутой в трей)"), page);
    autostartBox->setChecked(Autostart::enabled());
    autostartBox->setToolTip(tr("Чтобы запись по расписанию шла после перезагрузки компьютера "
                                "без участия человека. Нужен вход пользователя в систему "
                                "(автоматический вход в систему — отдельная настройка ОС)."));
    form->addRow(tr("Работа в фоне:"), autostartBox);

    closeToTrayBox = new QCheckBox(
        tr("Кнопка «Закрыть» сворачивает программу в трей (запись продолжается)"), page);
    closeToTrayBox->setChecked(TrayOption::closeToTray());
    closeToTrayBox->setToolTip(tr("Выход — правой кнопкой по значку у часов → «Выход»"));
    form->addRow(QString(), closeToTrayBox);

    auto *fileLabel =
        new QLabel(tr("Файл настроек: %1").arg(QDir::toNativeSeparators(store->path)), page);
    fileLabel->setObjectName(QStringLiteral("Hint"));
    fileLabel->setTextFormat(Qt::PlainText);
    fileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileLabel->setWordWrap(true);
    form->addRow(QString(), fileLabel);
    return page;
}
