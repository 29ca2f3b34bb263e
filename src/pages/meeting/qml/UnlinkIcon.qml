import QtQuick
import Kestro.Design

// The link symbol with a slash through it: a wide stroke cuts a gap through the symbol,
// and a thin one in the foreground colour draws the slash inside the gap.
Canvas {
    id: icon

    property color color: Tokens.Ink.primary
    property real size: Tokens.Typo.font(14).pixelSize
    readonly property real pixelSize: Math.round(size * 1.2)

    implicitWidth: pixelSize
    implicitHeight: pixelSize
    onColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.clearRect(0, 0, width, height)
        ctx.fillStyle = icon.color
        ctx.font = icon.pixelSize + "px \"" + Symbols.family + "\""
        ctx.textAlign = "center"
        ctx.textBaseline = "middle"
        ctx.fillText(Symbols.glyph("link"), width / 2, height / 2)

        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.moveTo(1, 1)
        ctx.lineTo(width - 1, height - 1)
        ctx.globalCompositeOperation = "destination-out"
        ctx.lineWidth = 3.5 * Tokens.scale
        ctx.stroke()
        ctx.globalCompositeOperation = "source-over"
        ctx.strokeStyle = icon.color
        ctx.lineWidth = 1.3 * Tokens.scale
        ctx.stroke()
    }
}
