/*
 * Turns symbol names into one-character strings for the icon font, starting from a constant table.
 * The first lookup copies the table into a hash, which later calls share and only read. The
 * namespace functions answer from that hash silently, while the QML-facing method runs the same
 * lookup and logs a warning when a non-empty name finds nothing. A new symbol therefore needs only
 * a new row in the table.
 */
#include "design/Symbols.h"

#include <QHash>
#include "design/DesignLog.h"

namespace {

struct Entry
{
    // Read as Latin-1 when the hash is built, and matched exactly, case included. Names must be
    // unique: with a repeated one, the later row would replace the earlier.
    const char *name;
    // A single UTF-16 unit, so only code points up to 0xffff fit. Two names may share one, as
    // "lock" and "lock.fill" share 0xe897, so a glyph does not lead back to one name.
    char16_t codepoint;
};

// Each symbol name the app draws, and the Material icon that reads the same at 12-20 points.
constexpr Entry table[] = {
    {"app", 0xe835},                                     // check_box_outline_blank
    {"arrow.clockwise", 0xe5d5},                         // refresh
    {"arrow.up", 0xe5d8},                                // arrow_upward
    {"checkmark", 0xe5ca},                               // check
    {"checkmark.circle.fill", 0xe86c},                   // check_circle
    {"chevron.down", 0xe5cf},                            // expand_more
    {"chevron.left.forwardslash.chevron.right", 0xe86f}, // code
    {"chevron.right", 0xe5cc},                           // chevron_right
    {"chevron.up", 0xe5ce},                              // expand_less
    {"chevron.up.chevron.down", 0xe5d7},                 // unfold_more
    {"circle", 0xe836},                                  // radio_button_unchecked
    {"doc.on.doc", 0xe14d},                              // content_copy
    {"doc.plaintext", 0xe873},                           // description
    {"doc.text", 0xe873},                                // description
    {"envelope", 0xe0e1},                                // mail_outline
    {"exclamationmark", 0xe645},                         // priority_high
    {"exclamationmark.circle.fill", 0xe000},             // error
    {"exclamationmark.triangle.fill", 0xe002},           // warning
    {"eye", 0xe8f4},                                     // visibility
    {"eye.slash", 0xe8f5},                               // visibility_off
    {"folder", 0xe2c7},                                  // folder
    {"gearshape", 0xe8b8},                               // settings
    {"info.circle", 0xe88f},                             // info_outline
    {"link", 0xe157},                                    // link
    {"lock", 0xe897},                                    // lock
    {"lock.fill", 0xe897},                               // lock
    {"magnifyingglass", 0xe8b6},                         // search
    {"mic.fill", 0xe029},                                // mic
    {"minus", 0xe15b},                                   // remove
    {"number", 0xe9ef},                                  // tag
    {"pencil", 0xe3c9},                                  // edit
    {"person.crop.rectangle", 0xe851},                   // account_box
    {"plus", 0xe145},                                    // add
    {"puzzlepiece.extension", 0xe87b},                   // extension
    {"server.rack", 0xe875},                             // dns
    {"square.and.arrow.up", 0xe6b8},                     // ios_share
    {"square.dashed", 0xe3c2},                           // crop_free
    {"tray.full", 0xe156},                               // inbox
    {"video", 0xe04b},                                   // videocam
    {"video.badge.checkmark", 0xf080},                   // video_camera_front
    {"video.fill", 0xe04b},                              // videocam
    {"video.slash", 0xe04c},                             // videocam_off
    {"waveform", 0xe1b8},                                // graphic_eq
    {"web.camera.fill", 0xef69},                         // photo_camera_front
    {"xmark", 0xe5cd},                                   // close
    {"xmark.circle.fill", 0xe5c9},                       // cancel
};

const QHash<QString, QString> &glyphs()
{
    // Built on the first call rather than at program start; C++ makes this initialisation run once
    // even if several threads arrive together.
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const Entry &e : table)
            m.insert(QString::fromLatin1(e.name), QString(QChar(e.codepoint)));
        return m;
    }();
    return map;
}

} // namespace

QString Symbols::glyph(const QString &name)
{
    // An unknown name yields a default-constructed, empty string and adds nothing to the hash.
    return glyphs().value(name);
}

bool Symbols::has(const QString &name)
{
    return glyphs().contains(name);
}

QStringList Symbols::names()
{
    QStringList list = glyphs().keys();
    // QHash returns its keys in no fixed order, so sorting is what makes the list the same from
    // run to run. The comparison is by character code, which puts "video" before "video.fill".
    list.sort();
    return list;
}

QString SymbolsQml::glyph(const QString &name) const
{
    const QString g = Symbols::glyph(name);
    // An empty name, such as a binding with no icon set, passes without a warning; a misspelt one
    // is logged and still returns an empty string, so the caller carries on without a glyph.
    if (g.isEmpty() && !name.isEmpty())
        qCWarning(lcDesign) << "no glyph for symbol" << name;
    return g;
}

#include "moc_Symbols.cpp"
