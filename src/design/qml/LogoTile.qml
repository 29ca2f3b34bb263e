import QtQuick
import Kestro.Design

// The faint rounded square a logo sits on: LogoTile { BrandLogo { asset: "LogoSlack" } }
Item {
    id: tile

    property real size: 32
    default property alias content: holder.data

    readonly property real side: Tokens.scaled(size)
    // A quarter of the scaled side, not rounded again.
    readonly property real cornerRadius: side * 0.25
    readonly property color tileColor: Qt.rgba(1, 1, 1, 0.08)

    implicitWidth: side
    implicitHeight: side

    ContinuousRect {
        anchors.fill: parent
        radius: tile.cornerRadius
        color: tile.tileColor
    }

    Row {
        id: holder
        anchors.centerIn: parent
    }

    // The outline goes over the content, so the rim reads as an edge.
    ContinuousRect {
        anchors.fill: parent
        radius: tile.cornerRadius
        borderColor: tile.tileColor
        borderWidth: 1
    }
}
