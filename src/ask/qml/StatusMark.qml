import QtQuick
import Kestro.Design

// A status symbol drawn in two layers: a disc in `discColor` under the mark (a tick or
// an exclamation mark) in `markColor`.
Item {
    id: status

    property bool failed: false
    // The size of the font the symbol stands in, on screen.
    property real size: Tokens.Typo.callout.pixelSize
    property color markColor: Tokens.Ink.primary
    property color discColor: Tokens.Ink.tertiary

    implicitWidth: Math.round(size * 1.1)
    implicitHeight: implicitWidth

    Rectangle {
        anchors.centerIn: parent
        width: status.implicitWidth
        height: width
        radius: width / 2
        color: status.discColor
    }

    SymbolIcon {
        anchors.centerIn: parent
        name: status.failed ? "exclamationmark" : "checkmark"
        size: status.size * 0.62
        color: status.markColor
    }
}
