import QtQuick
import Kestro.Design
import Kestro.Pages.Meeting

// The transcript search in the tab row. Return and Down go to the next hit, Up to the
// previous (taken even without hits); Escape empties the query and leaves the field.
Rectangle {
    id: field

    property MeetingPage page
    readonly property bool active: input.activeFocus || input.text !== ""

    implicitWidth: Tokens.scaled(236)
    implicitHeight: active ? Tokens.scaled(32) : Tokens.scaled(30)
    radius: Tokens.scaled(8)
    color: Tokens.Fill.field
    border.width: 1
    border.color: active ? Tokens.Ink.accent : Qt.rgba(1, 1, 1, 0.08)

    TextInput {
        id: input
        objectName: "searchInput"
        anchors.fill: parent
        anchors.leftMargin: Tokens.scaled(10)
        anchors.rightMargin: Tokens.scaled(10)
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        font: Tokens.Typo.body
        color: Tokens.Ink.primary
        text: field.page ? field.page.query : ""
        onTextEdited: field.page.query = text

        Keys.onReturnPressed: field.page.next()
        Keys.onEnterPressed: field.page.next()
        Keys.onDownPressed: field.page.next()
        Keys.onUpPressed: field.page.previous()
        Keys.onEscapePressed: {
            field.page.query = ""
            input.focus = false
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text === ""
            text: "Search transcript"
            textFormat: Text.PlainText
            font: Tokens.Typo.body
            color: Tokens.Ink.tertiary
        }
    }
}
