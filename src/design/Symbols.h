// Symbol images: the symbol names the pages use, drawn as
// glyphs of the Material Design icon font, through the one table in Symbols.cpp.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace Symbols {

inline constexpr const char *family = "Material Icons";

// The glyph for a symbol name as a one-character string; empty for a name not in the table.
QString glyph(const QString &name);
bool has(const QString &name);
QStringList names();

} // namespace Symbols

class SymbolsQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Symbols)
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)
public:
    using QObject::QObject;
    QString family() const { return QString::fromLatin1(Symbols::family); }
    Q_INVOKABLE QString glyph(const QString &name) const;
    Q_INVOKABLE bool has(const QString &name) const { return Symbols::has(name); }
};
