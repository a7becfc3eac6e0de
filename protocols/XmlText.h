#pragma once

#include <QByteArray>
#include <QString>

// The one reader of single values in device XML answers (ONVIF, Hikvision
// ISAPI): the text of the first start element whose local name (without its
// prefix) is exactly name, including the text of nested elements, trimmed.
// Empty when there is no such element or the XML breaks off before one.
// Reentrant.
QString firstText(const QByteArray &xml, const QString &name);

// The trimmed text of the first XAddr inside the first element named
// category (local name, case-sensitive) that has one: the address of one
// ONVIF service in a GetCapabilities answer, never another service's.
// Empty when none. Reentrant.
QString capsXAddr(const QByteArray &xml, const QString &category);

// Whether the bytes are one whole XML document: a root element, read to its
// end without an error. A 200 that is not is no answer of a device that
// speaks XML, however much of it looks right. Reentrant.
bool isXmlDocument(const QByteArray &xml);
