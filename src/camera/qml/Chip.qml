import QtQuick
import Kestro.Design

// A status chip over the picture: a symbol and a short text on a dark capsule,
// at its natural size.
Rectangle {
    id: chip

    property string symbol
    property string text

    implicitWidth: row.implicitWidth + 2 * Tokens.Space.s8
    implicitHeight: row.implicitHeight + 2 * Tokens.Space.s4
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.55)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Tokens.Space.s4

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.symbol
            size: label.font.pixelSize
            color: label.color
        }

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            font: Tokens.Typo.font(12, Font.Medium)
            color: Qt.rgba(1, 1, 1, 0.9)
            textFormat: Text.PlainText
        }
    }
}
