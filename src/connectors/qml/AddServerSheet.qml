import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestro.Connectors
import Kestro.Design

// The sheet that adds an MCP server by its address:
//   AddServerSheet { store: connectorStore; onAdded: (serverID) => ... }
// open() shows it afresh, close() (or Cancel, or Escape) dismisses it; a successful
// add closes it by itself. An add already under way goes on after the sheet closes.
FormSheet {
    id: sheet

    property var store
    signal added(string serverID)

    width: Tokens.scaled(420)

    // The sheet's state lives as long as one showing.
    contentItem: Loader {
        active: sheet.visible
        focus: true
        sourceComponent: AddServerForm {
            store: sheet.store
            onDone: (serverID) => {
                sheet.close()
                sheet.added(serverID)
            }
            onCanceled: sheet.close()
        }
    }

    component FieldLabel: Text {
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        textFormat: Text.PlainText
        font: Tokens.Typo.body
        color: Tokens.Ink.primary
    }

    component AddServerForm: ColumnLayout {
        id: form

        property alias store: state.store
        readonly property AddServerModel state: state
        signal done(string serverID)
        signal canceled()

        spacing: Tokens.Space.s14
        focus: true
        Component.onCompleted: nameField.forceActiveFocus()
        Keys.onReturnPressed: state.add()
        Keys.onEnterPressed: state.add()

        AddServerModel {
            id: state
            objectName: "addServerState"
            onAdded: (serverID) => form.done(serverID)
        }

        Text {
            text: "Add an MCP Server"
            textFormat: Text.PlainText
            font: Tokens.Typo.font(14, Font.Bold)
            color: Tokens.Ink.primary
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: Tokens.Space.s8
            rowSpacing: Tokens.Space.s8

            FieldLabel { text: "Name:" }
            SheetField {
                id: nameField
                objectName: "nameField"
                Layout.fillWidth: true
                placeholderText: "Linear"
                text: state.name
                onTextEdited: state.name = text
                onAccepted: state.add()
            }
            FieldLabel { text: "Address:" }
            SheetField {
                objectName: "urlField"
                Layout.fillWidth: true
                placeholderText: "https://mcp.example.com/mcp"
                text: state.url
                onTextEdited: state.url = text
                onAccepted: state.add()
            }
            FieldLabel { text: "Token:" }
            SheetField {
                objectName: "tokenField"
                Layout.fillWidth: true
                placeholderText: "Optional"
                echoMode: TextInput.Password
                text: state.token
                onTextEdited: state.token = text
                onAccepted: state.add()
            }
            Item {
                implicitWidth: 1
                implicitHeight: 1
            }
            T.CheckBox {
                id: allowBox
                objectName: "allowWritesBox"
                text: "Also allow tools that change data"
                checked: state.allowWrites
                onToggled: state.allowWrites = checked
                padding: 0
                spacing: Tokens.Space.s6
                implicitWidth: indicator.width + spacing + contentItem.implicitWidth
                implicitHeight: Math.max(indicator.height, contentItem.implicitHeight)

                indicator: ContinuousRect {
                    width: Tokens.scaled(16)
                    height: width
                    y: (allowBox.height - height) / 2
                    radius: Tokens.Radius.r4
                    color: allowBox.checked ? Tokens.Ink.accent : Tokens.Fill.field
                    borderColor: allowBox.checked ? Tokens.Ink.accent : Tokens.Stroke.strong
                    borderWidth: 1

                    SymbolIcon {
                        anchors.centerIn: parent
                        visible: allowBox.checked
                        name: "checkmark"
                        size: Tokens.Typo.caption.pixelSize
                        color: Tokens.Ink.bright
                    }
                }
                contentItem: Text {
                    leftPadding: allowBox.indicator.width + allowBox.spacing
                    text: allowBox.text
                    textFormat: Text.PlainText
                    font: Tokens.Typo.body
                    color: Tokens.Ink.primary
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Text {
            objectName: "explanation"
            Layout.fillWidth: true
            text: state.explanation
            textFormat: Text.PlainText
            font: Tokens.Typo.caption
            color: Tokens.Ink.secondary
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "error"
            Layout.fillWidth: true
            visible: state.error !== ""
            text: state.error
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: Tokens.Ink.danger
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Tokens.Space.s8

            Item {
                Layout.fillWidth: true
            }
            KButton {
                objectName: "addServerCancel"
                text: "Cancel"
                onClicked: form.canceled()
            }
            KButton {
                objectName: "addServerButton"
                kind: KButtonStyle.Primary
                text: state.addLabel
                enabled: state.canAdd
                onClicked: state.add()
            }
        }
    }
}
