import QtQuick
import Kestro.Design
import Kestro.Pages.Layout
import Kestro.Pages.Meeting

// One row of a summary list: its glyph in the list-glyph column, then the text, wrapping
// and selectable, with the meta after two spaces in a quieter type. Both are the meeting's
// own words and show as plain text; the meta's look is a format over its range.
Item {
    id: item

    // A symbol name, or "bullet" for the "•" text.
    property string glyph: "bullet"
    // The glyph's colour; unset means the secondary ink.
    property var tint: undefined
    property string text
    // A string, or null for none.
    property var meta: null

    readonly property bool hasMeta: meta !== null && meta !== undefined
    readonly property alias textItem: body

    implicitWidth: body.x + body.implicitWidth
    implicitHeight: body.implicitHeight

    Text {
        objectName: "summaryBullet"
        visible: item.glyph === "bullet"
        width: PageLayout.listGlyphWidth
        anchors.baseline: body.baseline
        horizontalAlignment: Text.AlignHCenter
        text: "\u2022"
        textFormat: Text.PlainText
        font: Tokens.Typo.body
        color: item.tint ? item.tint : Tokens.Ink.secondary
    }

    SymbolIcon {
        objectName: "summaryGlyph"
        visible: item.glyph !== "bullet"
        width: PageLayout.listGlyphWidth
        anchors.baseline: body.baseline
        name: item.glyph === "bullet" ? "" : item.glyph
        size: Tokens.Typo.font(12).pixelSize
        color: item.tint ? item.tint : Tokens.Ink.secondary
    }

    TextEdit {
        id: body
        x: PageLayout.listGlyphWidth + PageLayout.listGlyphGap
        width: Math.max(0, item.width - x)
        text: item.hasMeta ? item.text + "  " + item.meta : item.text
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font: Tokens.Typo.body
        color: Tokens.Ink.primary

        TextMarks {
            document: body.textDocument
            marks: item.hasMeta ? [{ location: item.text.length + 2, length: String(item.meta).length,
                                     font: Tokens.Typo.callout, color: Tokens.Ink.tertiary }] : []
        }
    }
}
