import QtQuick
import Kestro.Design

// A titled block of the summary: the title, then its rows at the block's spacing.
Column {
    id: block

    property string title
    property real rowSpacing: Tokens.scaled(8)
    default property alias rows: rowColumn.data

    spacing: Tokens.scaled(10)

    Text {
        width: block.width
        text: block.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Tokens.Typo.bodyStrong
        color: Tokens.Ink.primary
    }

    Column {
        id: rowColumn
        width: block.width
        spacing: block.rowSpacing
    }
}
