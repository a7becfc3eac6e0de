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

QString capsXAddr(const QByteArray &xml, const QString &category)
{
    QXmlStreamReader reader(xml);
    int depth = 0;
    int regionDepth = -1;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (regionDepth < 0 && reader.name() == category) {
                regionDepth = depth;
            } else if (regionDepth >= 0 && reader.name() == QLatin1String("XAddr")) {
                return reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == regionDepth)
                regionDepth = -1;
            --depth;
        }
    }
    return QString();
}
