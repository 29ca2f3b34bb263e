import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Design
import Kestro.Pages

// The console's left column: the new-meeting button in the title bar's row, the
// search, the meetings ("On camera", "Earlier") and the Connectors and Settings rows.
// Everything it changes goes through the meeting controller or the root view.
Rectangle {
    id: sidebar

    required property ConsoleView console
    property var connectorStatuses: []
    property real topRowHeight: 52
    readonly property MeetingSidebarModel model: sidebarModel

    signal newMeeting()

    color: Tokens.BG.sidebar

    // A row lights up under the pointer. When the page changes under a pointer at rest
    // (Ctrl+N, a meeting going live), the row it rests on stays unlit until it moves, so
    // only the row of the page shown stands out.
    property bool hoverLights: true
    property point pointerRest
    HoverHandler {
        id: pointer
        onPointChanged: {
            const at = point.position
            if (!sidebar.hoverLights && (at.x !== sidebar.pointerRest.x || at.y !== sidebar.pointerRest.y))
                sidebar.hoverLights = true
        }
    }
    Connections {
        target: sidebar.console
        function onShownPageChanged() {
            sidebar.pointerRest = pointer.point.position
            sidebar.hoverLights = !pointer.hovered
        }
    }

    MeetingSidebarModel {
        id: sidebarModel
        objectName: "sidebarModel"
        console: sidebar.console
        connectorStatuses: sidebar.connectorStatuses
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Tokens.Space.s10
        anchors.rightMargin: Tokens.Space.s10
        anchors.bottomMargin: Tokens.Space.s10
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: sidebar.topRowHeight

            GlassCircleButton {
                objectName: "newMeetingButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                size: 28
                symbol: "plus"
                symbolSize: 13
                Accessible.name: "New meeting"
                onClicked: sidebar.newMeeting()
                Tooltip { text: "New meeting (Ctrl+N). It goes on camera right away" }
            }
        }

        SearchField {
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.topMargin: Tokens.Space.s2
            placeholder: "Search meetings"
            onTextChanged: sidebarModel.query = text
        }

        ListView {
            id: list
            objectName: "meetingList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Tokens.Space.s2
            boundsBehavior: Flickable.StopAtBounds
            model: sidebarModel

            delegate: Item {
                id: entry

                required property int index
                required property string kind
                required property string text
                required property string meetingID
                required property string name
                required property bool live
                required property string subtitle
                required property bool selected
                readonly property bool hoverLights: sidebar.hoverLights

                width: ListView.view.width
                implicitHeight: kind === "label" ? label.implicitHeight + Tokens.Space.s14 + Tokens.Space.s4
                                                 : meetingRow.implicitHeight

                SectionLabel {
                    id: label
                    visible: entry.kind === "label"
                    x: Tokens.Space.s10
                    y: Tokens.Space.s14
                    text: entry.text
                }

                MeetingRow {
                    id: meetingRow
                    objectName: "meetingRow"
                    visible: entry.kind === "meeting"
                    enabled: visible
                    width: parent.width
                    height: implicitHeight
                    meetingID: entry.meetingID
                    name: entry.name
                    live: entry.live
                    subtitle: entry.subtitle
                    selected: entry.selected
                    console: sidebar.console
                    sidebar: sidebarModel
                    // Through the entry: the row's own "sidebar" is the model.
                    hoverLights: entry.hoverLights
                    onFocused: list.positionViewAtIndex(entry.index, ListView.Contain)
                }
            }

            footer: Item {
                width: ListView.view.width
                implicitHeight: (emptyLine.visible ? emptyLine.implicitHeight + Tokens.Space.s14 : 0) + Tokens.Space.s8

                Text {
                    id: emptyLine
                    objectName: "emptyLine"
                    visible: sidebarModel.emptyLine.length > 0
                    x: Tokens.Space.s10
                    y: Tokens.Space.s14
                    width: parent.width - 2 * Tokens.Space.s10
                    text: sidebarModel.emptyLine
                    textFormat: Text.PlainText
                    font: Tokens.Typo.body
                    color: Tokens.Ink.tertiary
                    wrapMode: Text.Wrap
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: Tokens.Space.s8
            spacing: Tokens.Space.s2

            NavRow {
                objectName: "connectorsRow"
                Layout.fillWidth: true
                symbol: "puzzlepiece.extension"
                title: "Connectors"
                trailing: sidebarModel.connectorsTrailing
                shortTrailing: sidebarModel.connectorsShortTrailing
                attention: sidebarModel.needsAttention
                selected: sidebar.console.shownPage === "connectors"
                hoverLights: sidebar.hoverLights
                onActivated: sidebar.console.openPage("connectors")
            }

            NavRow {
                objectName: "settingsRow"
                Layout.fillWidth: true
                symbol: "gearshape"
                title: "Settings"
                selected: sidebar.console.shownPage === "settings"
                hoverLights: sidebar.hoverLights
                onActivated: sidebar.console.openPage("settings")
            }
        }
    }

    // The two dialogs are made the first time each is wanted, then kept: most
    // starts never delete a meeting, and both were made and laid out with the
    // window's first frame.
    Loader {
        id: confirmLoader
        active: false
        sourceComponent: confirmComponent
    }
    Binding {
        target: confirmLoader
        property: "active"
        value: true
        when: sidebarModel.deleting
        restoreMode: Binding.RestoreNone
    }
    Loader {
        id: failureLoader
        active: false
        sourceComponent: failureComponent
    }
    Binding {
        target: failureLoader
        property: "active"
        value: true
        when: sidebarModel.deleteFailure.length > 0
        restoreMode: Binding.RestoreNone
    }

    // Escape and the closing of the dialog answer "Cancel"; Tab moves between the
    // buttons and Return presses the focused one.
    Component {
        id: confirmComponent
        Dialog {
            id: confirm
            objectName: "deleteConfirm"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(parent ? parent.width - 2 * Tokens.Space.s24 : Tokens.Size.s420, Tokens.Size.s420)
            modal: true
            visible: sidebarModel.deleting
            closePolicy: Popup.CloseOnEscape
            padding: Tokens.Space.s20
            onClosed: sidebarModel.cancelDelete()
            onOpened: cancelButton.forceActiveFocus()

            background: ContinuousRect {
                radius: Tokens.Radius.r12
                color: Tokens.BG.window
                borderColor: Tokens.Stroke.card
                borderWidth: 1
            }

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: Tokens.Space.s12

                Text {
                    objectName: "deleteTitle"
                    Layout.fillWidth: true
                    text: sidebarModel.deleteTitle
                    textFormat: Text.PlainText
                    font: Tokens.Typo.headline
                    color: Tokens.Ink.primary
                    wrapMode: Text.Wrap
                }

                Text {
                    Layout.fillWidth: true
                    text: sidebarModel.deleteMessage
                    textFormat: Text.PlainText
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.secondary
                    wrapMode: Text.Wrap
                }

                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: Tokens.Space.s8

                    KButton {
                        id: cancelButton
                        objectName: "deleteCancel"
                        text: "Cancel"
                        onClicked: confirm.close()
                    }
                    KButton {
                        objectName: "deleteConfirmButton"
                        kind: KButtonStyle.Destructive
                        text: "Delete Meeting"
                        onClicked: sidebarModel.confirmDelete()
                    }
                }
            }
        }

    }

    Component {
        id: failureComponent
        Dialog {
            id: failure
            objectName: "deleteFailure"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(parent ? parent.width - 2 * Tokens.Space.s24 : Tokens.Size.s420, Tokens.Size.s420)
            modal: true
            visible: sidebarModel.deleteFailure.length > 0
            closePolicy: Popup.CloseOnEscape
            padding: Tokens.Space.s20
            onClosed: sidebarModel.dismissDeleteFailure()
            onOpened: okButton.forceActiveFocus()

            background: ContinuousRect {
                radius: Tokens.Radius.r12
                color: Tokens.BG.window
                borderColor: Tokens.Stroke.card
                borderWidth: 1
            }

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: Tokens.Space.s12

                Text {
                    objectName: "deleteFailureText"
                    Layout.fillWidth: true
                    text: sidebarModel.deleteFailure
                    textFormat: Text.PlainText
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.primary
                    wrapMode: Text.Wrap
                }

                KButton {
                    id: okButton
                    objectName: "deleteFailureOK"
                    Layout.alignment: Qt.AlignRight
                    kind: KButtonStyle.Primary
                    text: "OK"
                    onClicked: failure.close()
                }
            }
        }
    }
}
