#include "core/SecuritySeal.h"

#include <QJsonDocument>
#include <QSettings>

namespace {

const QString kSealSetting = QStringLiteral("security/seal");
const QString kSealedSetting = QStringLiteral("security/sealed");

struct Candidate {
    QString seal;
    bool fromFile;
};

} // namespace

SecuritySeal::Verdict SecuritySeal::verify(const QJsonObject &section, const QString &fileSeal,
                                           const QString &settingsSeal, bool everSealed,
                                           bool keyAvailable, const Opener &open)
{
    Verdict verdict;
    verdict.section = section;

    // Without a local key no seal can be opened. A section that was sealed
    // before must not be taken on trust just because the key went missing.
    if (!keyAvailable) {
        if (everSealed) {
            verdict.blocked = true;
            verdict.reason = QStringLiteral(
                "Раздел доступа не проверен: нет локального ключа, а печать уже записывалась. "
                "Реестр заблокирован.");
        }
        return verdict;
    }

    const Candidate candidates[] = {{fileSeal, true}, {settingsSeal, false}};
    for (const Candidate &candidate : candidates) {
        if (candidate.seal.isEmpty())
            continue;
        bool ok = false;
        const QString text = open(candidate.seal, &ok);
        if (!ok)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (!document.isObject())
            continue;

        const QJsonObject sealed = document.object();
        if (sealed != section || !candidate.fromFile) {
            verdict.tampered = true;
            verdict.needsReseal = true;
            verdict.reason = candidate.fromFile
                                 ? QStringLiteral("Раздел доступа изменён вне программы; "
                                                  "восстановлен из печати в файле реестра.")
                                 : QStringLiteral("Раздел доступа изменён вне программы; "
                                                  "восстановлен из печати в настройках.");
        }
        if (settingsSeal != candidate.seal)
            verdict.needsReseal = true;
        verdict.section = sealed;
        return verdict;
    }

    // A section edited outside the program still has seals that open (and is
    // restored from them); seals that all refuse this key were made with
    // another one.
    if (!fileSeal.isEmpty() || !settingsSeal.isEmpty()) {
        verdict.blocked = true;
        verdict.otherKey = true;
        verdict.reason = QStringLiteral(
            "Ни одна печать раздела доступа не открывается: локальный ключ, которым они "
            "сделаны, отсутствует или другой. Реестр заблокирован.");
    } else if (everSealed) {
        verdict.blocked = true;
        verdict.reason = QStringLiteral(
            "Печати раздела доступа удалены из файла и настроек. Реестр заблокирован.");
    } else {
        verdict.needsReseal = true;
    }
    return verdict;
}

QByteArray SecuritySeal::sealedText(const QJsonObject &section)
{
    return QJsonDocument(section).toJson(QJsonDocument::Compact);
}

QString SecuritySeal::settingsSeal()
{
    return QSettings().value(kSealSetting).toString();
}

bool SecuritySeal::everSealed()
{
    return QSettings().value(kSealedSetting).toBool();
}

void SecuritySeal::storeInSettings(const QString &seal)
{
    QSettings settings;
    settings.setValue(kSealSetting, seal);
    settings.setValue(kSealedSetting, true);
}
