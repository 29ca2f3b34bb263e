import QtQuick
import Kestro.Design
import Kestro.Pages.Layout

// The inline field that edits a meeting's name, in a sidebar row or the page header.
// It opens with the name selected and takes the keyboard; Return commits the text as typed,
// Escape or a press elsewhere in the window cancels. Losing focus any other way
// leaves it open.
Item {
    id: field

    property string name
    property font font: Tokens.Typo.headline
    // A design width; 0 leaves the width to the layout.
    property real maxWidth: 0
    readonly property alias input: input

    signal commit(string text)
    signal cancel()

    readonly property real paddingX: Tokens.scaled(4)
    readonly property real paddingY: Tokens.scaled(1)

    implicitWidth: maxWidth > 0 ? Tokens.scaled(maxWidth) : input.implicitWidth + 2 * paddingX
    implicitHeight: input.implicitHeight + 2 * paddingY

    // Its bounds are the field's, padding included.
    OutsideClickDismiss {
        anchors.fill: parent
        onDismiss: field.cancel()
    }

    ContinuousRect {
        anchors.fill: parent
        radius: 4
        color: Tokens.Fill.field
        borderColor: Tokens.Ink.accent
        borderWidth: 1
    }

    Text {
        x: field.paddingX
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 2 * field.paddingX
        visible: input.text.length === 0
        text: "Meeting name"
        textFormat: Text.PlainText
        font: field.font
        color: Tokens.Ink.tertiary
        elide: Text.ElideRight
    }

    TextInput {
        id: input
        objectName: "nameInput"
        x: field.paddingX
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 2 * field.paddingX
        font: field.font
        color: Tokens.Ink.primary
        selectionColor: Tokens.Ink.accent
        selectedTextColor: Tokens.Ink.bright
        selectByMouse: true
        clip: true
        Accessible.role: Accessible.EditableText
        Accessible.name: "Meeting name"
        Keys.onReturnPressed: field.commit(text)
        Keys.onEnterPressed: field.commit(text)
        Keys.onEscapePressed: field.cancel()
        Component.onCompleted: {
            text = field.name
            selectAll()
            forceActiveFocus()
        }
    }
}
