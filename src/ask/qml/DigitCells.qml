import QtQuick
import Kestro.Design

// A short text of digits (a time of day) with each digit in a cell as wide as the widest
// digit, so times line up in a column whatever the font's own digit widths.
Row {
    id: cells

    property string text
    property font font: Tokens.Typo.caption
    property color color: Tokens.Ink.tertiary
    baselineOffset: metrics.ascent

    FontMetrics {
        id: metrics
        font: cells.font
    }

    readonly property real digitWidth: {
        let widest = 0
        for (let d = 0; d <= 9; ++d)
            widest = Math.max(widest, metrics.advanceWidth(String(d)))
        return widest
    }

    Repeater {
        model: cells.text.split("")
        delegate: Text {
            width: /[0-9]/.test(modelData) ? cells.digitWidth : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            text: modelData
            textFormat: Text.PlainText
            font: cells.font
            color: cells.color
        }
    }
}
