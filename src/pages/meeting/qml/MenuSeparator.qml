import QtQuick
import Kestro.Design

// A hairline between rows of the share popover.
Item {
    width: parent ? parent.width : 0
    implicitHeight: 1 + 2 * Tokens.scaled(5)

    Rectangle {
        x: Tokens.scaled(8)
        y: Tokens.scaled(5)
        width: parent.width - 2 * Tokens.scaled(8)
        height: 1
        color: Qt.rgba(1, 1, 1, 0.1)
    }
}
