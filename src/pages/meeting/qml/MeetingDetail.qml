import QtQuick
import QtQuick.Controls
import Kestro.Design
import Kestro.Meetings
import Kestro.Pages.Notes
import Kestro.Pages.Meeting
import Kestro.Ask

// The meeting page under its title: the tab row (tabs, the transcript search, End Meeting)
// and the chosen tab. Its rules live in MeetingPage; this file lays them out. Every text
// from the meeting shows as plain text.
Item {
    id: detail

    property MeetingController meetings
    property string meetingID
    property bool live: false
    readonly property MeetingPage page: model

    MeetingPage {
        id: model
        meetings: detail.meetings
        meetingID: detail.meetingID
        live: detail.live
        width: detail.width
    }

    Row {
        id: tabRow
        objectName: "tabRow"
        x: model.column.x
        width: model.column.width
        height: Tokens.scaled(32)
        spacing: Tokens.scaled(12)

        TabBar {
            objectName: "tabBar"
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
            objectName: "searchField"
            anchors.verticalCenter: parent.verticalCenter
            visible: model.tab === 1 && model.hasLines
            page: model
        }

        KButton {
            objectName: "endMeeting"
            anchors.verticalCenter: parent.verticalCenter
            visible: detail.live
            text: "End Meeting"
            onClicked: model.endMeeting()
        }
    }

    Item {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: tabRow.bottom
        anchors.topMargin: Tokens.scaled(12)
        anchors.bottom: parent.bottom
        clip: true

        Flickable {
            objectName: "summaryTab"
            anchors.fill: parent
            visible: model.tab === 0
            contentHeight: summaryText.implicitHeight + Tokens.scaled(28) + Tokens.scaled(24)
            boundsBehavior: Flickable.StopAtBounds

            Text {
                id: summaryText
                x: model.column.x
                y: Tokens.scaled(28)
                width: model.column.width
                text: model.summaryText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.body
                color: Tokens.Ink.primary
            }
        }

        TranscriptList {
            objectName: "transcriptTab"
            anchors.fill: parent
            visible: model.tab === 1
            page: model
        }

        Loader {
            anchors.fill: parent
            active: model.tab === 2
            sourceComponent: MarkdownNotepad {
                objectName: "notesTab"
                text: model.notes
                editable: detail.live
                placeholder: detail.live ? "Write notes…" : ""
                focusOnAppear: detail.live
                onEdited: (text) => model.notesChanged(text)
            }
        }
    }

    // The summary's "Let Quillo do it": the step's question in a new conversation.
    signal askRequested(string question)
    onAskRequested: (question) => dock.askNextStep(question)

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
    }
}
