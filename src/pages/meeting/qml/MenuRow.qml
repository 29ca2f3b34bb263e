import QtQuick
import QtQuick.Templates as T
import Kestro.Design

// A row of the share popover: an icon, then the title; the whole rounded row takes clicks.
T.AbstractButton {
    id: row

    property string title
    // The icon's colour while enabled; unset means white at 0.85.
    property var tint: undefined
    // A symbol name, or an icon component instead.
    property string symbol
    property Component iconComponent: null

    readonly property color iconColor: !enabled ? Qt.rgba(1, 1, 1, 0.3)
                                                : tint ? tint : Qt.rgba(1, 1, 1, 0.85)

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    width: parent ? parent.width : implicitWidth
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(Tokens.scaled(30), implicitContentHeight)
    padding: 0
    leftPadding: Tokens.scaled(8)
    rightPadding: Tokens.scaled(8)
    Accessible.name: title

    background: ContinuousRect {
        radius: Tokens.scaled(7)
        color: row.hovered && row.enabled ? Tokens.Fill.selected : "transparent"
    }

    contentItem: Row {
        spacing: Tokens.scaled(8)

        Item {
            width: Tokens.scaled(17)
            height: Tokens.scaled(17)
            anchors.verticalCenter: parent.verticalCenter

            SymbolIcon {
                anchors.centerIn: parent
                visible: row.iconComponent === null
                name: row.symbol
                size: Tokens.Typo.font(14).pixelSize
                color: row.iconColor
            }
            Loader {
                anchors.centerIn: parent
                sourceComponent: row.iconComponent
                onLoaded: item.color = Qt.binding(() => row.iconColor)
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            textFormat: Text.PlainText
            font: Tokens.Typo.body
            color: Qt.rgba(1, 1, 1, row.enabled ? 0.92 : 0.3)
        }
    }

    FocusRing {
        controlRadius: Tokens.scaled(7)
    }
}
