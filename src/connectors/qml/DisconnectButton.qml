import QtQuick
import QtQuick.Templates as T
import Kestro.Design

// The cards' "Disconnect" and "Remove": red text on a faint white plate.
T.AbstractButton {
    id: control

    readonly property real paddingX: Tokens.scaled(11)

    padding: 0
    implicitWidth: contentItem.implicitWidth + 2 * paddingX
    implicitHeight: Tokens.scaled(22)
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    background: ContinuousRect {
        radius: Tokens.Radius.r6
        color: Qt.rgba(1, 1, 1, control.down ? 0.24 : Tokens.Opacity.o16)
    }

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: Tokens.Typo.caption
        color: Tokens.Ink.danger
        maximumLineCount: 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    FocusRing {
        controlRadius: Tokens.Radius.r6
    }
}
