import QtQuick
import QtQuick.Layouts
import Kestro.Design

// The "Custom connector" card: a click anywhere on it, or on its Add button, asks for
// the add-server sheet.
Item {
    id: card

    signal action()

    implicitWidth: bento.implicitWidth
    implicitHeight: bento.implicitHeight

    MouseArea {
        objectName: "cardArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.action()
    }

    BentoCard {
        id: bento
        anchors.fill: parent
        style: BentoStyle.Custom

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            LogoTile {
                Layout.alignment: Qt.AlignTop
                size: 32
                SymbolIcon {
                    name: "plus"
                    size: Tokens.Typo.font(15, Font.Medium).pixelSize
                    color: Tokens.Ink.secondary
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: Tokens.Space.s8
            }
            KButton {
                objectName: "addButton"
                Layout.alignment: Qt.AlignTop
                size: KButtonStyle.Small
                text: "Add"
                onClicked: card.action()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: Tokens.Space.s2
            spacing: Tokens.Space.s2

            Text {
                Layout.fillWidth: true
                text: "Custom connector"
                textFormat: Text.PlainText
                font: Tokens.Typo.bodyStrong
                color: Tokens.Ink.primary
            }
            Text {
                Layout.fillWidth: true
                text: "Add another tool your team uses with its server URL."
                textFormat: Text.PlainText
                font: Tokens.Typo.caption
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
            }
        }
    }
}
