#include "design/Design.h"

#include "design/Symbols.h"
#include "design/Tokens.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <thread>
#include "design/DesignLog.h"

Q_LOGGING_CATEGORY(lcDesign, "ai.brightloom.kestro.design")

namespace {

const char *const interFiles[] = {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"};
const char *const symbolFile = "MaterialIcons-Regular.ttf";

// Finds `file` in the search folders; the fonts come from Debian packages, so their
// folders are fixed, but KESTRO_FONT_DIR lets a packager point elsewhere.
QString findFontFile(const QString &file)
{
    for (const QString &folder : Design::fontSearchFolders()) {
        const QString path = QDir(folder).filePath(file);
        if (QFile::exists(path))
            return path;
    }
    return {};
}

bool addFont(const QString &file)
{
    const QString path = findFontFile(file);
    if (path.isEmpty()) {
        qCWarning(lcDesign) << "font file not found:" << file;
        return false;
    }
    if (QFontDatabase::addApplicationFont(path) < 0) {
        qCWarning(lcDesign) << "font file not loadable:" << path;
        return false;
    }
    return true;
}

void registerFonts()
{
    for (const char *file : interFiles)
        addFont(QString::fromLatin1(file));
    addFont(QString::fromLatin1(symbolFile));
}

// The registering startLoadingFonts() started, if it did.
struct FontLoad
{
    std::thread thread;
    bool started = false;

    ~FontLoad()
    {
        if (thread.joinable())
            thread.join();
    }
};

FontLoad &fontLoad()
{
    static FontLoad load;
    return load;
}

} // namespace

QStringList Design::fontSearchFolders()
{
    QStringList folders;
    const QString custom = qEnvironmentVariable("KESTRO_FONT_DIR");
    if (!custom.isEmpty())
        folders << custom;
    folders << QStringLiteral("/usr/share/fonts/opentype/inter")
            << QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont");
    return folders;
}

bool Design::loadFonts()
{
    static const bool loaded = [] {
        FontLoad &load = fontLoad();
        if (load.thread.joinable())
            load.thread.join();
        else
            registerFonts();
        load.started = true;
        // A system-wide install of a family is just as good as the files above.
        bool ok = true;
        for (const char *family : {Tokens::Typo::family, Symbols::family}) {
            if (!QFontDatabase::hasFamily(QString::fromLatin1(family))) {
                qCWarning(lcDesign) << "font family missing:" << family;
                ok = false;
            }
        }
        QGuiApplication::setFont(Tokens::Typo::body());
        return ok;
    }();
    return loaded;
}

void Design::startLoadingFonts()
{
    FontLoad &load = fontLoad();
    if (load.started)
        return;
    load.started = true;
    load.thread = std::thread(registerFonts);
}
