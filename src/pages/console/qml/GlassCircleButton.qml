import QtQuick
import Kestro.Design
import QtQuick.Templates as T

// The round glass button of the sidebar's top row: a faint white fill over a
// translucent one, a rim lit from above and a soft shadow; it grows a little under
// the pointer and shrinks while pressed. `size` is in points, not scaled.
T.AbstractButton {
    id: control

    property real size: 28
    property string symbol
    property real symbolSize: 13

    implicitWidth: size
    implicitHeight: size
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: 0
    background: null
    contentItem: null

    // A child rather than the contentItem, which Controls creates late.
    Item {
        anchors.fill: parent
        scale: control.down ? 0.92 : control.hovered ? 1.06 : 1.0

        Behavior on scale {
            NumberAnimation {
                duration: control.down ? 200 : 250
                easing.type: Easing.OutBack
                easing.overshoot: 0.8
            }
        }

        // The translucent material (Qt Quick has no backdrop blur) with the shadow.
        ContinuousRect {
            anchors.fill: parent
            radius: control.size / 2
            color: Qt.rgba(1, 1, 1, 0.05)
            shadowColor: Qt.rgba(0, 0, 0, 0.25)
            shadowRadius: 3
            shadowOffsetY: 1
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Qt.rgba(1, 1, 1, control.hovered ? 0.14 : 0.06)
        }

        // The rim: one point inside the edge, bright at the top, faint at the bottom.
        Canvas {
            id: rim
            anchors.fill: parent
            property real topAlpha: control.hovered ? 0.45 : 0.28
            onTopAlphaChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const gradient = ctx.createLinearGradient(0, 0, 0, height)
                gradient.addColorStop(0, Qt.rgba(1, 1, 1, rim.topAlpha))
                gradient.addColorStop(1, Qt.rgba(1, 1, 1, 0.06))
                ctx.strokeStyle = gradient
                ctx.lineWidth = 1
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, width / 2 - 0.5, 0, 2 * Math.PI)
                ctx.stroke()
            }
        }

        SymbolIcon {
            anchors.centerIn: parent
            name: control.symbol
            size: Tokens.scaled(control.symbolSize)
            color: control.hovered ? Tokens.Ink.bright : Tokens.Ink.primary
        }
    }

    FocusRing {
        controlRadius: control.size / 2
    }
}
