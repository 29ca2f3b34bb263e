import QtQuick
import Kestro.Design

// One kind chip of the connectors page: a capsule that takes taps anywhere. The page
// owns the selection; tapping the selected chip asks for it again.
Item {
    id: chip

    property string label
    property bool selected: false
    signal chosen()

    readonly property real paddingX: Tokens.Space.s12

    implicitWidth: text.implicitWidth + 2 * paddingX
    implicitHeight: Tokens.scaled(30)

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.selected: selected
    Accessible.onPressAction: chip.chosen()

    ContinuousRect {
        anchors.fill: parent
        radius: height / 2
        color: chip.selected ? Tokens.Fill.button : Tokens.Fill.control
    }

    Text {
        id: text
        anchors.centerIn: parent
        text: chip.label
        textFormat: Text.PlainText
        font: Tokens.Typo.calloutMedium
        color: chip.selected ? Tokens.Ink.primary : Tokens.Ink.secondary
        maximumLineCount: 1
    }

    TapHandler {
        onTapped: chip.chosen()
    }
}
