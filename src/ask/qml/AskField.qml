import QtQuick
import Kestro.Design
import Kestro.Ask
import QtQuick.Templates as T

// The capsule question field with its round send button. The dock owns the text:
//   AskField { text: dock.question; onTextChanged: dock.question = text; onSend: ... }
// Return sends only while `canSend`; a click anywhere on the capsule focuses the entry,
// which starts unfocused.
Item {
    id: field

    property alias text: input.text
    property bool busy: false
    // Whether the trimmed text may go now; the dock's rule.
    property bool canSend: false
    readonly property alias input: input

    signal send()

    readonly property real fieldHeight: Tokens.scaled(52)
    readonly property real buttonSize: Tokens.scaled(34)

    implicitWidth: Tokens.scaled(320)
    implicitHeight: fieldHeight

    // Two soft shadows (unscaled, as the window draws them) under the window-coloured capsule.
    ContinuousRect {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: field.height / 2
        color: Tokens.BG.window
        shadowColor: Qt.rgba(0, 0, 0, 0.08)
        shadowRadius: 16
        shadowOffsetY: 12
    }
    ContinuousRect {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: field.height / 2
        color: Tokens.BG.window
        shadowColor: Qt.rgba(0, 0, 0, 0.06)
        shadowRadius: 3
        shadowOffsetY: 2
    }
    ContinuousRect {
        objectName: "capsule"
        anchors.fill: parent
        radius: field.height / 2
        color: Tokens.Fill.field
        borderColor: Qt.rgba(1, 1, 1, 0.08)
        borderWidth: 1
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            input.forceActiveFocus()
            mouse.accepted = false
        }
    }

    Text {
        objectName: "prompt"
        anchors.verticalCenter: parent.verticalCenter
        x: input.x
        width: input.width
        visible: input.text.length === 0
        text: "Ask Quillo about this meeting…"
        textFormat: Text.PlainText
        font: Tokens.Typo.body
        color: Tokens.Ink.tertiary
        elide: Text.ElideRight
    }

    TextInput {
        id: input
        objectName: "questionInput"
        anchors.verticalCenter: parent.verticalCenter
        x: Tokens.scaled(20)
        width: sendButton.x - x - Tokens.scaled(10)
        font: Tokens.Typo.body
        color: Tokens.Ink.primary
        selectionColor: Tokens.Ink.accent
        selectedTextColor: Tokens.Ink.bright
        selectByMouse: true
        clip: true
        focus: false
        activeFocusOnTab: true
        Accessible.role: Accessible.EditableText
        Accessible.name: "Ask Quillo about this meeting"
        onAccepted: if (field.canSend) field.send()
    }

    T.AbstractButton {
        id: sendButton
        objectName: "sendButton"
        anchors.verticalCenter: parent.verticalCenter
        x: field.width - width - (field.fieldHeight - field.buttonSize) / 2
        width: field.buttonSize
        height: field.buttonSize
        enabled: field.canSend
        focusPolicy: Qt.NoFocus
        padding: 0
        Accessible.name: "Ask"
        onClicked: field.send()

        containmentMask: ContinuousRect {
            parent: sendButton
            anchors.fill: parent
            visible: false
            radius: width / 2
        }

        background: Rectangle {
            radius: width / 2
            color: field.canSend ? Tokens.Ink.accent : Tokens.Ink.muted
        }

        contentItem: Item {
            ProgressMark {
                anchors.centerIn: parent
                visible: field.busy
                diameter: Tokens.scaled(16)
                tint: "white"
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: !field.busy
                name: "arrow.up"
                size: Tokens.scaled(15)
                color: field.canSend ? "white" : Tokens.Ink.secondary
            }
        }

        Tooltip { text: "Ask" }
    }

    FocusRing {
        controlRadius: field.height / 2
        shown: input.activeFocus
    }
}
