import QtQuick
import QtQuick.Controls
import Kestro.Design
import Kestro.Meetings
import Kestro.Pages.Meeting
import Kestro.Ask

// The meeting page under its title: the subtitle, the tab row (tabs, the transcript
// search, End Meeting, the share button) and the chosen tab. Its rules live in
// MeetingPage; this file lays them out. Every text from the meeting shows as plain text.
Item {
    id: detail

    property MeetingController meetings
    property string meetingID
    property bool live: false
    // The live notes take the caret after their text (a meeting continued on camera,
    // whose presenter goes on where the earlier notes end), not at their start.
    property bool notesCaretAtEnd: false
    // The app's publishing; without it the share button offers no link.
    property NotesSharing sharing: null
    // Why the microphone isn't being transcribed, in the presenter's words; empty
    // while it is. Shown under the subtitle of the live meeting only.
    property string listeningTrouble: ""
    // The height the dock covers at the page's bottom; the tabs leave that much room.
    readonly property real dockHeight: dock.opacity > 0 ? dock.height : 0
    readonly property MeetingPage page: model

    // "Let Quillo do it" on a next step of the summary, with the step's text and its question.
    signal askRequested(string stepText, string question)
    // A failed action's "Reconnect": the connector is to be signed in again.
    signal reconnect(string connector)
    // The summary's "Sign in again": setup is to reopen where the presenter signs in.
    signal resumeOnboarding()

    MeetingPage {
        id: model
        meetings: detail.meetings
        meetingID: detail.meetingID
        live: detail.live
        width: detail.width
        onResumeOnboarding: detail.resumeOnboarding()
    }

    Column {
        id: header
        objectName: "header"
        x: model.column.x
        width: model.column.width
        z: 1

        Text {
            objectName: "subtitle"
            width: parent.width
            text: model.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Tokens.Typo.callout
            color: Tokens.Ink.secondary
        }

        Text {
            objectName: "listeningTrouble"
            width: parent.width
            visible: detail.live && detail.listeningTrouble !== ""
            text: detail.listeningTrouble
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.Typo.callout
            color: Tokens.Ink.warning
        }

        // On every meeting's page: while the meeting store can't write, what is
        // typed or changed here isn't on the disk yet; and what it set aside or
        // couldn't delete yet is somewhere the list doesn't show.
        StoreNotices {
            width: parent.width
            meetings: detail.meetings
        }

        Item { width: 1; height: Tokens.scaled(14) }

        Row {
            id: tabRow
            objectName: "tabRow"
            width: model.column.width + Tokens.scaled(8)
            height: Tokens.scaled(32)
            spacing: Tokens.scaled(12)

            TabBar {
                id: tabBar
                objectName: "tabBar"
                z: 1
                anchors.verticalCenter: parent.verticalCenter
                items: [
                    { id: 0, title: "Summary", disabledHint: detail.live ? "Ready when the meeting ends" : null },
                    { id: 1, title: "Transcript", disabledHint: detail.live ? "Ready when the meeting ends" : null },
                    { id: 2, title: "Notes" }
                ]
                selection: model.tab
                onSelectionSet: (id) => model.pickTab(id)
            }

            TranscriptSearchField {
                id: searchField
                objectName: "searchField"
                anchors.verticalCenter: parent.verticalCenter
                visible: model.tab === 1 && model.hasLines
                page: model
                // Grows into the row's free width while in use.
                readonly property real room: tabRow.width - tabBar.width - shareButton.width
                                             - (endMeeting.visible ? endMeeting.width + tabRow.spacing : 0)
                                             - 2 * tabRow.spacing
                width: Math.max(0, active ? room : Math.min(Tokens.scaled(236), room))
                Behavior on width { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
            }

            KButton {
                id: endMeeting
                objectName: "endMeeting"
                anchors.verticalCenter: parent.verticalCenter
                visible: detail.live
                kind: KButtonStyle.Secondary
                size: KButtonStyle.Small
                text: "End Meeting"
                onClicked: model.endMeeting()

                Tooltip {
                    text: "Take this meeting off camera. Quillo writes the summary, and you can continue it later."
                }
            }

            ShareButton {
                id: shareButton
                objectName: "share"
                anchors.verticalCenter: parent.verticalCenter
                meetings: detail.meetings
                meetingID: detail.meetingID
                live: detail.live
                sharing: detail.sharing
            }
        }
    }

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.topMargin: Tokens.scaled(12)
        anchors.bottom: parent.bottom
        clip: true

        SummaryTab {
            objectName: "summaryTab"
            anchors.fill: parent
            visible: model.tab === 0
            page: model
            bottomInset: detail.dockHeight
            onDoIt: (stepText, question) => detail.askRequested(stepText, question)
        }

        // Made the first time its tab shows, then kept, so the list keeps its place
        // when the presenter comes back to it; most visits never open it.
        Loader {
            id: transcript
            anchors.fill: parent
            visible: model.tab === 1
            active: false
            onVisibleChanged: if (visible) active = true
            Component.onCompleted: if (visible) active = true
            sourceComponent: TranscriptList {
                objectName: "transcriptTab"
                page: model
                bottomInset: detail.dockHeight
            }
        }

        Loader {
            anchors.fill: parent
            active: model.tab === 2
            sourceComponent: NotesTab {
                page: model
                live: detail.live
                caretAtEnd: detail.notesCaretAtEnd
                bottomInset: detail.dockHeight
            }
        }
    }

    // The step's question in a new conversation that knows its step, so the summary
    // can mark it done.
    onAskRequested: (stepText, question) => dock.askNextStep(question, stepText)

    // The ask dock, floating over the foot of the page.
    MeetingDock {
        id: dock
        objectName: "meetingDock"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        meetings: detail.meetings
        meetingID: detail.meetingID
        live: detail.live
        tab: detail.page.tab
        compact: detail.page.compact
        column: detail.page.column
        onOpenLine: (line) => detail.page.openLine(line)
        onReconnect: (connector) => detail.reconnect(connector)
    }
}
