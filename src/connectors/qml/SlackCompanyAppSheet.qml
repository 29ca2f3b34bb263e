import QtQuick
import QtQuick.Layouts
import Kestro.Connectors
import Kestro.Design

// The sheet that switches Slack to an app the presenter's company made: create it in
// Slack from Quillo's manifest, paste its client ID, use it. A refused ID keeps the
// sheet open with the store's text.
FormSheet {
    id: sheet

    property ConnectorStore store

    width: Tokens.scaled(460)

    contentItem: Loader {
        active: sheet.visible
        focus: true
        sourceComponent: SlackAppForm {
            store: sheet.store
            onDone: sheet.close()
        }
    }

    component Step: RowLayout {
        id: step

        property int number
        property string title
        property string detail
        default property alias control: holder.data

        Layout.fillWidth: true
        spacing: Tokens.Space.s10

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: Tokens.scaled(21)
            implicitHeight: Tokens.scaled(21)
            radius: width / 2
            color: Qt.rgba(Tokens.Ink.accent.r, Tokens.Ink.accent.g, Tokens.Ink.accent.b, 0.2)

            Text {
                anchors.centerIn: parent
                text: step.number
                textFormat: Text.PlainText
                font: Tokens.Typo.captionMedium
                color: Tokens.Ink.accent
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Tokens.Space.s6

            Text {
                text: step.title
                textFormat: Text.PlainText
                font: Tokens.Typo.headline
                color: Tokens.Ink.primary
            }
            Text {
                Layout.fillWidth: true
                text: step.detail
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
            }
            Item {
                id: holder
                implicitWidth: childrenRect.width
                implicitHeight: childrenRect.height
            }
        }
    }

    component SlackAppForm: ColumnLayout {
        id: form

        property alias store: state.store
        signal done()

        function useTyped() {
            if (state.canUse && state.use())
                form.done()
        }

        spacing: Tokens.Space.s14
        focus: true
        Component.onCompleted: {
            state.fill()
            idField.forceActiveFocus()
        }
        Keys.onReturnPressed: form.useTyped()
        Keys.onEnterPressed: form.useTyped()

        SlackAppSheetModel {
            id: state
            objectName: "slackAppState"
        }

        Text {
            text: "Use Your Company's Slack App"
            textFormat: Text.PlainText
            font: Tokens.Typo.font(14, Font.Bold)
            color: Tokens.Ink.primary
        }
        Text {
            Layout.fillWidth: true
            text: "For a workspace Quillo's own Slack app can't reach yet. Someone allowed to add apps to your Slack does this once; then everyone at the company connects with one click."
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: Tokens.Ink.secondary
            wrapMode: Text.Wrap
        }

        Step {
            number: 1
            title: "Create the app in Slack"
            detail: "Slack opens with Quillo's settings filled in. Pick your workspace, click Next, then Create."
            KButton {
                objectName: "createInSlackButton"
                size: KButtonStyle.Small
                text: "Create in Slack"
                onClicked: ConnectorsHost.openSlackAppPage()
            }
        }
        Step {
            number: 2
            title: "Paste its client ID"
            detail: "On the new app's Basic Information page, under App Credentials. Not the secret: Quillo never needs it."
            SheetField {
                id: idField
                objectName: "clientIDField"
                width: Tokens.scaled(220)
                placeholderText: "1234567890.1234567890"
                text: state.clientID
                onTextEdited: state.clientID = text
                onAccepted: form.useTyped()
            }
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

            KButton {
                objectName: "quilloAppButton"
                visible: state.companyAppSet
                text: "Use Quillo's App Again"
                onClicked: {
                    if (state.useQuilloApp())
                        form.done()
                }
            }
            Item {
                Layout.fillWidth: true
            }
            KButton {
                objectName: "slackCancel"
                text: "Cancel"
                onClicked: form.done()
            }
            KButton {
                objectName: "useButton"
                kind: KButtonStyle.Primary
                text: "Use and Connect"
                enabled: state.canUse
                onClicked: form.useTyped()
            }
        }
    }
}
