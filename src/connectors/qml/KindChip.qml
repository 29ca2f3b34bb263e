import QtQuick
import QtQuick.Templates as T
import Kestro.Design

// One kind chip of the connectors page: a capsule that takes taps anywhere, and Space
// or Return once Tab has reached it. The page owns the selection; choosing the
// selected chip asks for it again.
T.AbstractButton {
    id: chip

    property string label
    property bool selected: false
    signal chosen()

    readonly property real paddingX: Tokens.Space.s12

    implicitWidth: labelText.implicitWidth + 2 * paddingX
    implicitHeight: Tokens.scaled(30)
    padding: 0
    focusPolicy: Qt.TabFocus
    background: null
    contentItem: null

    onClicked: chip.chosen()
    Keys.onReturnPressed: chip.chosen()
    Keys.onEnterPressed: chip.chosen()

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
        id: labelText
        anchors.centerIn: parent
        text: chip.label
        textFormat: Text.PlainText
        font: Tokens.Typo.calloutMedium
        color: chip.selected ? Tokens.Ink.primary : Tokens.Ink.secondary
        maximumLineCount: 1
    }

    FocusRing {
        controlRadius: chip.height / 2
    }
}
