import QtQuick
import Kestro.Design

// One symbol image, by the name the pages use, drawn from the icon font.
Text {
    id: icon

    // The symbol's name, as in Symbols' table.
    property string name
    // The size of the font the symbol stands in, on screen.
    property real size: Tokens.Typo.body.pixelSize

    // Icon-font glyphs fill about five sixths of their em box, while symbol images match
    // their font's cap height and more; the factor keeps both at the same optical size.
    readonly property real opticalScale: 1.2

    text: Symbols.glyph(name)
    font.family: Symbols.family
    font.pixelSize: Math.round(size * opticalScale)
    color: Tokens.Ink.primary
    textFormat: Text.PlainText
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
