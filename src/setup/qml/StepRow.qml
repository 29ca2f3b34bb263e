import QtQuick
import QtQuick.Layouts
import Kestro.Design

// A card row of an onboarding page: icon, title and detail, and a trailing control.
Rectangle {
    id: row

    property string title
    property string detail
    property alias icon: iconSlot.data
    property alias trailing: trailingSlot.data
    // Lines that follow the detail in the text's column (a connector's sign-in and
    // why it failed); each shows only while it is visible.
    property alias below: textColumn.data

    Layout.fillWidth: true
    implicitHeight: line.implicitHeight + 2 * Tokens.scaled(14)
    radius: Tokens.scaled(10)
    color: Tokens.Fill.card
    border.color: Tokens.Stroke.card
    border.width: 1

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: Tokens.scaled(16)
        anchors.rightMargin: Tokens.scaled(16)
        spacing: Tokens.scaled(14)

        Item {
            id: iconSlot
            implicitWidth: Tokens.scaled(36)
            implicitHeight: Tokens.scaled(36)
        }
        ColumnLayout {
            id: textColumn
            Layout.fillWidth: true
            spacing: Tokens.scaled(2)
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.font(15, Font.DemiBold)
                color: Tokens.Ink.primary
            }
            Text {
                objectName: "rowDetail"
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
            }
        }
        RowLayout {
            id: trailingSlot
            Layout.leftMargin: Tokens.scaled(12) - line.spacing
        }
    }
}
