/*
 * Turns a logo name into a resource path, answering only for files that exist. An invalid name
 * yields an empty path, which has reports as absent and url as an empty URL.
 */
#include "design/BrandAssets.h"

#include <QDir>
#include <QFile>

namespace {
const QString folder = QStringLiteral(":/qt/qml/Kestro/Design/logos/");

QString fileFor(const QString &name)
{
    // Names are plain identifiers; anything else cannot be a catalogue entry.
    for (QChar c : name) {
        // Refusing dots and slashes keeps a name from leading out of the folder.
        if (!c.isLetterOrNumber())
            return {};
    }
    return name.isEmpty() ? QString() : folder + name + QStringLiteral(".svg");
}
} // namespace

bool BrandAssets::has(const QString &name)
{
    const QString file = fileFor(name);
    return !file.isEmpty() && QFile::exists(file);
}

QUrl BrandAssets::url(const QString &name)
{
    if (!has(name))
        return {};
    // The folder starts with ":/", so the prefix makes "qrc:/…", the form QML loads.
    return QUrl(QStringLiteral("qrc") + fileFor(name));
}

QStringList BrandAssets::names()
{
    QStringList list;
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    for (const QString &f : files)
        list << f.chopped(4);
    return list;
}

#include "moc_BrandAssets.cpp"
