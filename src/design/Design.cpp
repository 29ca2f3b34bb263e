#include "design/Design.h"

#include "design/Symbols.h"
#include "design/Tokens.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>

#include <thread>
#include "design/DesignLog.h"

#include <fontconfig/fontconfig.h>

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

// Debian's icon font package installs the one font three times, as TrueType,
// WOFF and WOFF2, and of the three Qt draws from the WOFF2 file, whatever the app
// registers itself: FreeType unpacks its Brotli-compressed tables each time it
// opens it, about 9 ms of the main thread at the first icon drawn, where the
// TrueType file opens at once, the same glyphs. The font configuration the
// process starts from leaves out the icon font's WOFF files; made before Qt
// reads the configuration, in place of the one it would load.
void skipCompressedSymbolFont()
{
    FcConfig *config = FcInitLoadConfig();
    if (!config)
        return;
    static const FcChar8 rule[] = "<fontconfig><selectfont><rejectfont>"
                                  "<glob>*/MaterialIcons-Regular.woff</glob>"
                                  "<glob>*/MaterialIcons-Regular.woff2</glob>"
                                  "</rejectfont></selectfont></fontconfig>";
    if (FcConfigParseAndLoadFromMemory(config, rule, FcTrue) && FcConfigBuildFonts(config))
        FcConfigSetCurrent(config);
    FcConfigDestroy(config);
}

void registerFonts()
{
    skipCompressedSymbolFont();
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
