// The settings window's web interface page: switch, port, HTTPS with its
// certificate, the server's state and the local addresses, and the save
// steps that read it.

#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "devices/Prompts.h"
#include "settings/HintLabel.h"
#include "settings/SettingsDialog.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 16;
constexpr int kSpacing = 10;
constexpr int kButtonIconSize = 20;
constexpr int kPortMin = 1024;
constexpr int kPortMax = 65535;
const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");

// A label whose text comes from outside (certificate names, errors,
// addresses): never read as markup.
QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *plainHint(const QString &text, QWidget *parent)
{
    QLabel *label = hintLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The closing hint; it sends the operator to the fingerprint above only
// while one is shown there.
QString tlsHint(bool fingerprintShown)
{
    const QString check =
        fingerprintShown
            ? SettingsDialog::tr("сверьте отпечаток SHA-256 выше и продолжите")
            : SettingsDialog::tr("сверьте отпечаток SHA-256 (он появится выше, когда сертификат "
                                 "будет готов) и продолжите");
    return SettingsDialog::
        tr("HTTPS шифрует пароли и видео. Самоподписанный сертификат браузер при первом входе "
           "покажет как «небезопасный» — это нормально: %1 (Chrome: «Дополнительные» → "
           "«Перейти на сайт»; iPhone: «Подробнее» → «посетить этот веб-сайт»). Без "
           "предупреждения — свой сертификат на доменное имя (например, Let's Encrypt, файл "
           ".pfx). Для доступа из интернета пробросьте этот порт на роутере или используйте "
           "VPN. Пять неверных паролей подряд блокируют вход с этого адреса на 5 минут.\n\nЕсли "
           "на компьютере включён брандмауэр, разрешите в нём входящие подключения к этому "
           "порту из локальной сети.")
            .arg(check);
}

} // namespace

QWidget *SettingsDialog::buildWeb()
{
    // The hints are long: on a small window or with large fonts the page
    // scrolls rather than cutting its last lines off.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget(scroll);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);

    layout->addWidget(plainHint(
        tr("Программа сама работает веб-сервером: камеры, архив и PTZ можно смотреть в браузере — "
           "на компьютере или телефоне (Chrome, Edge, Яндекс.Браузер, Safari). Вход — "
           "пользователи программы (вкладка «Пользователи и доступ»). Видео идёт с камер без "
           "перекодирования; веб и программа используют одни и те же подключения к камерам."),
        page));

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(kSpacing);

    webEnabled = new QCheckBox(tr("Включить веб-интерфейс"), page);
    webEnabled->setChecked(WebServer::enabledSetting());
    form->addRow(QString(), webEnabled);

    webPort = new QSpinBox(page);
    webPort->setRange(kPortMin, kPortMax);
    webPort->setValue(WebServer::portSetting());
    form->addRow(tr("Порт:"), webPort);

    webHttps = new QCheckBox(tr("HTTPS — шифровать соединение (рекомендуется)"), page);
    webHttps->setChecked(TlsServer::httpsSetting());
    form->addRow(QString(), webHttps);

    webPfx = new QLineEdit(QDir::toNativeSeparators(TlsServer::pfxSetting()), page);
    webPfx->setPlaceholderText(tr("не указан — самоподписанный, создаётся автоматически"));
    auto *pfxRow = new QWidget(page);
    auto *pfxLayout = new QHBoxLayout(pfxRow);
    pfxLayout->setContentsMargins(0, 0, 0, 0);
    pfxLayout->addWidget(webPfx, 1);
    auto *choose = new QToolButton(pfxRow);
    choose->setIcon(Theme::icon(QStringLiteral("folder"), Theme::kText, kButtonIconSize));
    choose->setToolTip(tr("Выбрать файл сертификата (.pfx / .p12)"));
    choose->setAutoRaise(true);
    pfxLayout->addWidget(choose);
    form->addRow(tr("Свой сертификат:"), pfxRow);

    // The stored password is never shown; the placeholder says whether there is one.
    webPfxPass = new QLineEdit(page);
    webPfxPass->setEchoMode(QLineEdit::Password);
    webPfxPass->setPlaceholderText(TlsServer::pfxPasswordSetting().isEmpty()
                                       ? tr("пароль файла PFX")
                                       : tr("сохранён (введите, чтобы заменить)"));
    form->addRow(tr("Пароль PFX:"), webPfxPass);
    layout->addLayout(form);

    webCertInfo = plainLabel(page);
    webCertInfo->setObjectName(QStringLiteral("Hint"));
    webCertInfo->setWordWrap(true);
    webCertInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(webCertInfo);
    webStatus = plainLabel(page);
    layout->addWidget(webStatus);
    webHint = plainLabel(page);
    webHint->setWordWrap(true);
    webHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(webHint);

    webTlsHint = plainHint(QString(), page);
    layout->addWidget(webTlsHint);
    layout->addStretch(1);

    connect(choose, &QToolButton::clicked, this, &SettingsDialog::chooseWebPfx);
    connect(webHttps, &QCheckBox::toggled, this, &SettingsDialog::updateWebHint);
    connect(webEnabled, &QCheckBox::toggled, this, &SettingsDialog::updateWebHint);
    connect(webPort, qOverload<int>(&QSpinBox::valueChanged), this, &SettingsDialog::updateWebHint);
    updateWebHint();
    scroll->setWidget(page);
    return scroll;
}

void SettingsDialog::chooseWebPfx()
{
    const QString chosen = prompts->openFileName(this, tr("Сертификат HTTPS"), QString(),
                                                 tr("Сертификат PFX (*.pfx *.p12)"));
    if (!chosen.isEmpty())
        webPfx->setText(QDir::toNativeSeparators(chosen));
}

void SettingsDialog::updateWebHint()
{
    const bool enabled = webEnabled->isChecked();
    const bool https = webHttps->isChecked();
    showWebAddresses();

    webPort->setEnabled(enabled);
    webHttps->setEnabled(enabled);
    webPfx->setEnabled(enabled && https);
    webPfxPass->setEnabled(enabled && https);
    updateCertInfo();
}

void SettingsDialog::showWebAddresses()
{
    if (!webEnabled->isChecked()) {
        webHint->clear();
        return;
    }
    // Off, or its start failed: an address would open nothing.
    if (!webListening) {
        webHint->setText(tr("Адреса в локальной сети: недоступны, пока веб-сервер не запущен"));
        return;
    }
    const bool https = webHttps->isChecked();
    QStringList lines;
    // The lookup writes the stored scheme; the page shows the one chosen here.
    for (QString url : WebServer::localUrls(quint16(webPort->value()))) {
        if (https && url.startsWith(kHttp))
            url.replace(0, kHttp.size(), kHttps);
        else if (!https && url.startsWith(kHttps))
            url.replace(0, kHttps.size(), kHttp);
        lines.append(url);
    }
    if (lines.isEmpty())
        lines.append(tr("Адреса в локальной сети: нет"));
    else
        lines.prepend(tr("Адреса в локальной сети:"));
    webHint->setText(lines.join(QLatin1Char('\n')));
}

void SettingsDialog::updateCertInfo()
{
    // With HTTPS asked for, the stored settings' certificate, made here when
    // there is none yet. Otherwise one that is there already still shows:
    // the hint below sends the operator to its fingerprint.
    const bool https = webEnabled->isChecked() && webHttps->isChecked();
    const TlsServer::CertInfo info =
        https ? TlsServer::certificate() : TlsServer::existingCertificate();
    webTlsHint->setText(tlsHint(info.ok));
    if (!https && !info.ok) {
        webCertInfo->clear();
        return;
    }
    if (info.ok) {
        webCertInfo->setText(tr("Сертификат: %1 (%2), действует до %3\nОтпечаток SHA-256: %4")
                                 .arg(info.name,
                                      info.selfSigned ? tr("самоподписанный") : tr("свой"),
                                      info.validTo, info.sha256));
    } else {
        webCertInfo->setText(
            tr("Сертификат: %1").arg(info.error.isEmpty() ? tr("не готов") : info.error));
    }
}

void SettingsDialog::setWebStatus(bool running, quint16 port, const QString &startError)
{
    webListening = running;
    showWebAddresses();
    if (running)
        webStatus->setText(tr("Сейчас: работает на порту %1").arg(port));
    else if (!startError.isEmpty())
        webStatus->setText(tr("Сейчас: не запущен: %1").arg(startError));
    else
        webStatus->setText(tr("Сейчас: выключен"));
}

void SettingsDialog::applyWeb()
{
    if (webEnabled->isChecked() && users.isEmpty())
        prompts->warning(this, tr("Веб-интерфейс"),
                         tr("Для входа в веб-интерфейс добавьте хотя бы одного пользователя на "
                            "вкладке «Пользователи и доступ». Защищать паролем саму программу "
                            "для этого не нужно."));
    WebServer::saveSettings(webEnabled->isChecked(), quint16(webPort->value()));

    const QString pfx = QDir::fromNativeSeparators(webPfx->text().trimmed());
    // An empty field keeps the stored password in force.
    QString password = webPfxPass->text();
    if (password.isEmpty())
        password = TlsServer::pfxPasswordSetting();
    if (pfx.isEmpty())
        password.clear();
    TlsServer::saveHttpsSettings(webHttps->isChecked(), pfx, password);
}
