import QtQuick
import Kestro.Design
import QtQuick.Controls.Basic as Basic

// A small circular progress indicator of `diameter` on screen, in `tint`.
Item {
    id: mark

    property real diameter: Tokens.scaled(12)
    property color tint: Tokens.Ink.tertiary

    implicitWidth: diameter
    implicitHeight: diameter

    Basic.BusyIndicator {
        anchors.centerIn: parent
        // The Basic indicator draws in a 48-point box; scaling keeps its dots in proportion.
        width: 48
        height: 48
        padding: 0
        scale: mark.diameter / 48
        running: mark.visible
        palette.dark: mark.tint
    }
}
