import QtQuick
import Kestro.Design
import QtQuick.Layouts

// A one-point divider, as wide as the space it is given.
Rectangle {
    width: parent ? parent.width : 0
    height: 1
    implicitHeight: 1
    Layout.fillWidth: true
    Layout.preferredHeight: 1
    color: Tokens.Stroke.hairline
}
