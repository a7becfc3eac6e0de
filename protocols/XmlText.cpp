#include "protocols/XmlText.h"

#include <QXmlStreamReader>

QString firstText(const QByteArray &xml, const QString &name)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
    return QString();
}

bool isXmlDocument(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    bool root = false;
    while (!reader.atEnd())
        root = reader.readNext() == QXmlStreamReader::StartElement || root;
    return root && !reader.hasError();
}
