// The settings window's page about the program and what it runs on.

#include "archive/ExportJob.h"
#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "settings/SettingsDialog.h"
#include "video/StreamDecoder.h"

#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace {

constexpr int kMargin = 16;
constexpr int kBottomMargin = 12;
constexpr int kSpacing = 10;
constexpr int kHeaderSpacing = 14;
constexpr int kAppIconSize = 72;
constexpr int kLogoHeight = 88;
constexpr int kTextRightMargin = 8;
constexpr int kButtonIconSize = 20;
const QString kMakerName = QStringLiteral("Talvex");
const QString kMakerSite = QStringLiteral("https://orv.cam");

QString row(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><td style='color:#8b9099; padding:3px 14px 3px 0; "
                          "white-space:nowrap' valign='top'>%1</td><td style='padding:3px "
                          "0'>%2</td></tr>")
        .arg(label, value);
}

QString librariesText()
{
    QString text = QObject::tr("Qt %1 (модули Widgets, Network, Multimedia, OpenGL)<br>FFmpeg %2 — "
                               "libavformat %3, libavcodec %4, libavutil, libswscale, "
                               "libswresample")
                       .arg(QString::fromLatin1(qVersion()), QString::fromUtf8(av_version_info()),
                            SettingsDialog::ffmpegVersion(avformat_version()),
                            SettingsDialog::ffmpegVersion(avcodec_version()));
    const QString encoder = ExportJob::softwareEncoder();
    if (!encoder.isEmpty())
        text += QObject::tr("<br>%1 — сжатие H.264 при экспорте, если нет аппаратного кодера")
                    .arg(encoder);
    return text;
}

QString informationText(const QString &registryPath)
{
    QString text = QStringLiteral("<table cellspacing='0'>");
    text += row(QObject::tr("Назначение"),
                QObject::tr("Просмотр IP-камер и регистраторов в реальном времени, архив с карт "
                            "памяти и дисков регистраторов, экспорт фрагментов, запись и снимки, "
                            "поиск устройств в сети."));
    text += row(QObject::tr("Язык интерфейса"), QObject::tr("русский"));
    text += row(QObject::tr("Язык разработки"), QObject::tr("C++ (стандарт C++17)"));
    text += row(QObject::tr("Библиотеки"), librariesText());
    text += row(QObject::tr("Модули программы"),
                QObject::tr("Живой просмотр — сетка до 64 окон и больше, основной и "
                            "дополнительный поток, звук<br>Архив — поиск записей, шкала времени, "
                            "синхронное воспроизведение<br>Экспорт — MP4/MKV, 4 уровня сжатия, "
                            "«ножницы»<br>Ручная запись и снимки<br>Сканер сети и опрос "
                            "устройств<br>Пользователи и роли (Администратор / Оператор), "
                            "блокировка"));
    text += row(QObject::tr("Протоколы"),
                QObject::tr("RTSP (TCP/UDP), ONVIF, Dahua HTTP API и DHDiscover, Hikvision ISAPI "
                            "и SADP, HTTP Digest"));
    text += row(QObject::tr("Устройства"),
                QObject::tr("Dahua, Hikvision, XMeye, TVT, Uniview, RVi, TRASSIR, Beward, "
                            "Polyvision и другие с RTSP/ONVIF"));
    text += row(QObject::tr("Декодирование"), StreamDecoder::hwSummary().toHtmlEscaped());
    text += row(QObject::tr("Кодер экспорта"), ExportJob::encoderSummary().toHtmlEscaped());
    text += row(QObject::tr("Система"),
                QStringLiteral("%1 (%2)")
                    .arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture())
                    .toHtmlEscaped());
    text += row(QObject::tr("Платформы"), QObject::tr("Linux (Debian 12)"));
    text +=
        row(QObject::tr("Файл настроек"), QDir::toNativeSeparators(registryPath).toHtmlEscaped());
    text += row(QObject::tr("Лицензии"),
                QObject::tr("Qt — LGPL (динамическая компоновка), FFmpeg — %1")
                    .arg(SettingsDialog::ffmpegLicense(QString::fromUtf8(avcodec_license()))
                             .toHtmlEscaped()));
    text += QStringLiteral("</table>");
    text += QObject::tr("<p style='color:#8b9099; margin-top:10px'>© %1 %2. Все права "
                        "защищены.</p>")
                .arg(QDate::currentDate().year())
                .arg(kMakerName);
    return text;
}

QLabel *richLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                   Qt::LinksAccessibleByKeyboard);
    return label;
}

} // namespace

QString SettingsDialog::ffmpegVersion(unsigned version)
{
    return QStringLiteral("%1.%2.%3")
        .arg(version >> 16)
        .arg((version >> 8) & 0xff)
        .arg(version & 0xff);
}

QString SettingsDialog::ffmpegLicense(const QString &license)
{
    static const QRegularExpression versioned(
        QStringLiteral("^(L?GPL) version ([0-9.]+) or later$"));
    const QRegularExpressionMatch match = versioned.match(license);
    if (match.hasMatch())
        return tr("%1 версии %2 или более поздней").arg(match.captured(1), match.captured(2));
    if (license == QLatin1String("nonfree and unredistributable"))
        return tr("несвободная, без права распространения");
    return license;
}

QWidget *SettingsDialog::buildAbout()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kBottomMargin);
    layout->setSpacing(kSpacing);

    auto *header = new QHBoxLayout;
    auto *appIcon = new QLabel(page);
    appIcon->setPixmap(
        QIcon(QStringLiteral(":/app_icon_512.png")).pixmap(kAppIconSize, kAppIconSize));
    header->addWidget(appIcon, 0, Qt::AlignTop);
    header->addSpacing(kHeaderSpacing);
    const QString title =
        tr("<div style='font-size:17pt; color:#e8eaee'>ORV.CAM <b>VIEWER</b></div>"
           "<div style='color:#8b9099'>%1 %2</div>"
           "<div style='margin-top:8px'>Разработчик: <b>%3</b></div>"
           "<div><a style='color:#2196f3' href='%4'>%4</a></div>")
            .arg(tr("Версия"), QCoreApplication::applicationVersion().toHtmlEscaped(), kMakerName,
                 kMakerSite);
    header->addWidget(richLabel(title, page), 1);
    auto *logo = new QLabel(page);
    logo->setPixmap(QPixmap(QStringLiteral(":/orv_logo.png"))
                        .scaledToHeight(kLogoHeight, Qt::SmoothTransformation));
    logo->setToolTip(kMakerName);
    header->addWidget(logo, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, kTextRightMargin, 0);
    QLabel *information = richLabel(informationText(store->path), content);
    information->setObjectName(QStringLiteral("AboutText"));
    information->setWordWrap(true);
    information->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLayout->addWidget(information);
    contentLayout->addStretch();
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *bottom = new QHBoxLayout;
    auto *site = new QPushButton(Theme::icon(QStringLiteral("web"), Theme::kText, kButtonIconSize),
                                 tr("Открыть сайт разработчика"), page);
    connect(site, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(kMakerSite)); });
    bottom->addWidget(site);
    bottom->addStretch();
    layout->addLayout(bottom);
    return page;
}
