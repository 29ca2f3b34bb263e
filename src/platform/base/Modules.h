#pragma once

#include <QFileInfo>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

// The app's modules: shared libraries it opens the first time it needs them, so
// the libraries only they link don't load before the first window.
namespace Modules {

// Where the module `fileName` is looked for, in order: beside an installed app,
// in its bundle's PlugIns, and, only for a program running from inside the
// build folder `buildDir`, where the build made it (`builtIn`). An installed
// app never loads code from where some build once was.
QStringList candidates(const QString &fileName, const QString &buildDir, const QString &builtIn);

// The first of `candidates` there that loads as a module exporting a T, kept
// loaded for the rest of the process (its code may still run on threads of its
// own). None, with what each one found answered, or "not found", in `why`.
template <typename T>
T *open(const QStringList &candidates, QString &why)
{
    QStringList tried;
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        auto *loader = new QPluginLoader(path); // kept, like the module
        if (auto *found = qobject_cast<T *>(loader->instance()))
            return found;
        tried.append(loader->errorString());
        delete loader;
    }
    why = tried.isEmpty() ? QStringLiteral("not found") : tried.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace Modules
