import QtQuick
import Kestro.Design
import Kestro.Ask

// One write call waiting for the presenter: its summary, its arguments as labelled
// fields, and a state row (Do it / Edit / Cancel while waiting, then its progress and
// outcome). It changes nothing itself: every control goes to the session through `turns`.
Item {
    id: card

    // A row of a turn's confirms: callID, summary, editing, state, failedText, reconnect,
    // showsDoIt, showsEdit, showsCancel, showsReconnect, fields.
    property var confirm
    property AskTurnsModel turns

    signal reconnect(string connector)

    readonly property real padding: Tokens.scaled(12)

    implicitHeight: stack.implicitHeight + 2 * padding

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.scaled(12)
        color: Tokens.Fill.field
        borderColor: Tokens.Stroke.card
        borderWidth: 1
    }

    Column {
        id: stack
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: Tokens.scaled(10)

        Text {
            objectName: "summary"
            width: parent.width
            text: card.confirm ? card.confirm.summary : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.Typo.bodyStrong
            color: Tokens.Ink.primary
        }

        Column {
            width: parent.width
            spacing: Tokens.scaled(6)
            visible: fieldRows.count > 0

            Repeater {
                id: fieldRows
                model: card.confirm ? card.confirm.fields : null

                delegate: ConfirmField {
                    width: parent ? parent.width : 0
                    callID: card.confirm.callID
                    editing: card.confirm.editing
                    fieldKey: model.key
                    label: model.label
                    value: model.value
                    display: model.display
                    multiline: model.multiline
                    readOnly: model.readOnly
                    turns: card.turns
                }
            }
        }

        Row {
            objectName: "waitingRow"
            visible: card.confirm !== undefined && card.confirm.state === "waiting"
            spacing: Tokens.scaled(8)

            KButton {
                objectName: "doIt"
                anchors.verticalCenter: parent.verticalCenter
                kind: KButtonStyle.Primary
                size: KButtonStyle.Small
                text: "Do it"
                onClicked: card.turns.confirm(card.confirm.callID)
            }
            KButton {
                objectName: "edit"
                anchors.verticalCenter: parent.verticalCenter
                visible: card.confirm !== undefined && card.confirm.showsEdit
                kind: KButtonStyle.Secondary
                size: KButtonStyle.Small
                text: "Edit"
                onClicked: card.turns.edit(card.confirm.callID)
            }
            KButton {
                objectName: "cancel"
                anchors.verticalCenter: parent.verticalCenter
                kind: KButtonStyle.Link
                size: KButtonStyle.Small
                text: "Cancel"
                onClicked: card.turns.decline(card.confirm.callID)
            }
        }

        Row {
            objectName: "runningRow"
            visible: card.confirm !== undefined && card.confirm.state === "running"
            spacing: Tokens.scaled(8)

            ProgressMark {
                anchors.verticalCenter: parent.verticalCenter
                diameter: Tokens.scaled(12)
                tint: Tokens.Ink.secondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Doing it…"
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
            }
        }

        Row {
            objectName: "doneRow"
            visible: card.confirm !== undefined && card.confirm.state === "done"
            spacing: Tokens.scaled(4)

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "checkmark.circle.fill"
                size: Tokens.Typo.calloutMedium.pixelSize
                color: Tokens.Ink.accent
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                textFormat: Text.PlainText
                font: Tokens.Typo.calloutMedium
                color: Tokens.Ink.accent
            }
        }

        Text {
            objectName: "declinedRow"
            visible: card.confirm !== undefined && card.confirm.state === "declined"
            text: "Cancelled"
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: Tokens.Ink.tertiary
        }

        Item {
            objectName: "failedRow"
            visible: card.confirm !== undefined && card.confirm.state === "failed"
            width: parent.width
            height: Math.max(failedMark.height, failedText.implicitHeight, reconnectButton.visible ? reconnectButton.height : 0)

            StatusMark {
                id: failedMark
                anchors.verticalCenter: parent.verticalCenter
                failed: true
                size: Tokens.Typo.callout.pixelSize
                markColor: "white"
                discColor: Tokens.Ink.danger
            }
            Text {
                id: failedText
                objectName: "failedText"
                anchors.verticalCenter: parent.verticalCenter
                x: failedMark.width + Tokens.scaled(8)
                width: parent.width - x - (reconnectButton.visible ? reconnectButton.width + Tokens.scaled(8) : 0)
                text: card.confirm ? card.confirm.failedText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
            }
            KButton {
                id: reconnectButton
                objectName: "reconnect"
                anchors.verticalCenter: parent.verticalCenter
                x: failedText.x + Math.min(failedText.implicitWidth, failedText.width) + Tokens.scaled(8)
                visible: card.confirm !== undefined && card.confirm.showsReconnect
                kind: KButtonStyle.Link
                size: KButtonStyle.Small
                text: "Reconnect"
                onClicked: card.reconnect(card.confirm.reconnect)
            }
        }
    }
}
