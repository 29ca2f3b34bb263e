// The app's image catalogue of outside services' logos, drawn for this app as SVGs.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace BrandAssets {
bool has(const QString &name);
// The image for a name; an empty URL when the catalogue has none.
QUrl url(const QString &name);
QStringList names();
} // namespace BrandAssets

class BrandAssetsQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandAssets)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE bool has(const QString &name) const { return BrandAssets::has(name); }
    Q_INVOKABLE QUrl url(const QString &name) const { return BrandAssets::url(name); }
};
