import QtQuick
import Kestro.Design
import QtQuick.Templates as T

// The on/off switch of setting rows: regular size, label hidden.
T.Switch {
    id: control

    readonly property real trackWidth: Tokens.Size.s34
    readonly property real trackHeight: Tokens.Size.s20
    readonly property real knobInset: Tokens.Space.s2

    implicitWidth: trackWidth
    implicitHeight: trackHeight
    padding: 0
    spacing: 0
    hoverEnabled: true
    Accessible.name: text
    opacity: enabled ? 1 : 0.5

    indicator: ContinuousRect {
        width: control.trackWidth
        height: control.trackHeight
        radius: height / 2
        color: control.checked ? Tokens.Ink.accent : Tokens.Fill.button

        Rectangle {
            readonly property real side: control.trackHeight - 2 * control.knobInset
            width: side
            height: side
            radius: side / 2
            y: control.knobInset
            x: control.checked ? control.trackWidth - side - control.knobInset : control.knobInset
            color: Tokens.Ink.bright
            opacity: control.down ? 0.9 : 1
        }
    }

    contentItem: null

    FocusRing {
        controlRadius: control.trackHeight / 2
    }
}
