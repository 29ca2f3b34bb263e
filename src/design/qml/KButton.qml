import QtQuick
import Kestro.Design
import QtQuick.Templates as T

// The app's push button: KButton { kind: KButtonStyle.Primary; size: KButtonStyle.Small; text: "Connect" }
T.AbstractButton {
    id: control

    property int kind: KButtonStyle.Secondary
    property int size: KButtonStyle.Regular
    // Built here rather than inside contentItem, which Controls creates late: an id there
    // would force it early anyway.
    readonly property KButtonFace face: KButtonFace {
        kind: control.kind
        size: control.size
        text: control.text
        hovering: control.hovered
        pressed: control.down
    }

    hoverEnabled: true
    padding: 0
    implicitWidth: face.implicitWidth
    implicitHeight: face.implicitHeight
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    // Clicks count inside the rounded face only.
    containmentMask: ContinuousRect {
        parent: control
        anchors.fill: parent
        visible: false
        radius: KButtonStyle.cornerRadius(control.size)
    }

    background: null
    contentItem: face

    // Return and Enter press the focused button as Space does, in every dialog and form;
    // which button that is shows by its ring once the keyboard moved the focus.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        controlRadius: KButtonStyle.cornerRadius(control.size)
    }
}
