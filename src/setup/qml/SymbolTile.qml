import QtQuick
import Kestro.Design

// A symbol on a rounded tile: white on the tint when filled, else the tint on a
// faint tint.
Rectangle {
    id: tile

    property string symbol
    property color tint: "transparent"
    property bool filled: false
    readonly property bool tinted: tint.a > 0

    width: Tokens.scaled(36)
    height: Tokens.scaled(36)
    radius: Tokens.scaled(9)
    color: filled ? (tinted ? tint : Tokens.Ink.accent)
                  : (tinted ? Qt.rgba(tint.r, tint.g, tint.b, 0.22) : Tokens.Fill.control)

    SymbolIcon {
        anchors.centerIn: parent
        name: tile.symbol
        size: Tokens.scaled(17)
        color: tile.filled ? "white" : (tile.tinted ? tile.tint : Tokens.Ink.primary)
    }
}
