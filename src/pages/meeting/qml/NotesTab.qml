import QtQuick
import Kestro.Design
import Kestro.Pages.Notes
import Kestro.Pages.Meeting

// The presenter's own notes: editable while the meeting is live, every change handed to
// the page (the meeting controller saves a second after the last); read-only afterwards,
// under a lock line, or a sentence when there are none.
Item {
    id: tab

    property MeetingPage page
    property bool live: false
    // The editor, as it takes the keyboard, puts the caret after the notes.
    property bool caretAtEnd: false
    property real bottomInset: 0

    // The editor's text while live: taken from the meeting when the tab is made and when
    // it shows another meeting, never from the editor's own echo.
    property string text
    Component.onCompleted: text = page ? page.notes : ""
    Connections {
        target: tab.page
        function onMeetingChanged() { tab.text = tab.page.notes }
    }

    readonly property var column: page ? page.column : ({ x: 0, width: 0 })

    Loader {
        anchors.fill: parent
        active: tab.live
        sourceComponent: MarkdownNotepad {
            objectName: "notesTab"
            text: tab.text
            editable: true
            placeholder: "Type your own notes here. Only you see them, and Quillo uses them in the summary."
            topPadding: Tokens.scaled(28)
            bottomPadding: tab.bottomInset + Tokens.scaled(24)
            focusOnAppear: true
            caretAtEnd: tab.caretAtEnd
            onEdited: (text) => {
                tab.text = text
                tab.page.notesChanged(text)
            }
        }
    }

    Item {
        anchors.fill: parent
        visible: !tab.live

        Row {
            id: lockLine
            objectName: "readOnlyLine"
            x: tab.column.x
            y: Tokens.scaled(28)
            spacing: Tokens.scaled(6)
            opacity: 0.45

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "lock.fill"
                size: Tokens.Typo.font(12).pixelSize
                color: "white"
                opacity: 0.45
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Read only · written during the meeting"
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: "white"
            }
        }

        Text {
            objectName: "noNotes"
            visible: !tab.live && tab.page !== null && tab.page.notes === ""
            x: tab.column.x
            y: lockLine.y + lockLine.height + Tokens.scaled(12)
            width: tab.column.width
            text: "You didn’t write notes in this meeting."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.Typo.font(16)
            color: Tokens.Ink.secondary
        }

        // The space between the lock line and the first line stands above the notes' view
        // rather than inside it, so the lines scrolled up vanish that far below the lock
        // line instead of right under it, where they looked to be cut by it.
        Loader {
            anchors.fill: parent
            anchors.topMargin: lockLine.y + lockLine.height + Tokens.scaled(12)
            active: !tab.live && tab.page !== null && tab.page.notes !== ""
            sourceComponent: MarkdownNotepad {
                objectName: "notesTab"
                text: tab.page.notes
                editable: false
                topPadding: 0
                bottomPadding: tab.bottomInset + Tokens.scaled(24)
                focusOnAppear: false
            }
        }
    }
}
