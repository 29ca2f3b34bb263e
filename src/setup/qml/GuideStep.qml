import QtQuick
import QtQuick.Layouts
import Kestro.Design

// One numbered step of the guide: the number, the text, and the command in a
// monospace field with its Copy button.
ColumnLayout {
    id: step

    property int number: 1
    property string text
    property string command

    signal copy(string command)

    spacing: Tokens.scaled(8)

    RowLayout {
        Layout.fillWidth: true
        spacing: Tokens.scaled(8)

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: Tokens.scaled(19)
            implicitHeight: Tokens.scaled(19)
            radius: width / 2
            color: Tokens.Ink.accent

            Text {
                anchors.centerIn: parent
                text: step.number
                font: Tokens.Typo.font(12, Font.Bold)
                color: "white"
            }
        }
        Text {
            Layout.fillWidth: true
            text: step.text
            textFormat: Text.StyledText
            wrapMode: Text.Wrap
            font: Tokens.Typo.font(13)
            color: Tokens.Ink.primary
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 2 * Tokens.scaled(8)
        radius: Tokens.scaled(8)
        color: Qt.rgba(1, 1, 1, 0.06)

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: Tokens.scaled(10)
            anchors.rightMargin: Tokens.scaled(10)
            spacing: Tokens.scaled(8)

            Text {
                Layout.fillWidth: true
                text: step.command
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: Tokens.Typo.font(12).pixelSize
                color: Tokens.Ink.primary
            }
            KButton {
                objectName: "copy" + step.number
                kind: KButtonStyle.Secondary
                size: KButtonStyle.Small
                text: "Copy"
                onClicked: step.copy(step.command)
            }
        }
    }
}
