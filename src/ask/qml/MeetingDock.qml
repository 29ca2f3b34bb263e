import QtQuick
import Kestro.Design
import Kestro.Ask
import Kestro.Pages.Layout

// The strip over the foot of the meeting page: what Quillo did in the meeting and, once
// it is over, the question field with its conversation. Its rules live in
// MeetingDockModel; this file lays them out. Escape and a press outside the ask area
// close the conversation, in this window only.
Item {
    id: dock

    property alias meetings: dockModel.meetings
    property alias meetingID: dockModel.meetingID
    property alias live: dockModel.live
    property alias tab: dockModel.tab
    property alias compact: dockModel.compact
    // The page's reading column: {x, width}.
    property var column: ({ x: 0, width: width })
    property alias sessions: dockModel.sessions
    readonly property MeetingDockModel model: dockModel
    // 1 while a conversation is open, 0 without one, eased between the two.
    property real presence: dockModel.hasSession ? 1 : 0
    // True while the dock eases to a conversation that came, went or replaced another.
    readonly property bool settling: presenceEase.running || replaceEase.running

    // The page shows this transcript line.
    signal openLine(int line)
    // The page connects this connector again.
    signal reconnect(string connector)

    // A next step handed over from the summary.
    function askNextStep(question, step) {
        dockModel.askNextStep(question, step === undefined ? "" : step)
    }

    implicitHeight: Tokens.scaled(16) + stack.implicitHeight + Tokens.scaled(20)
    height: implicitHeight
    opacity: dockModel.opacity

    MeetingDockModel {
        id: dockModel
        sessions: AskSessions
        onOpenLine: (line) => dock.openLine(line)
        onSessionChanged: {
            // One conversation in place of another: its height settles in the same ease.
            if (dock.shownSession !== "" && sessionID !== "" && sessionID !== dock.shownSession) {
                dock.replacing = true
                replaceEnd.restart()
            }
            dock.shownSession = sessionID
        }
    }

    // The conversation the dock shows, and whether it just took another's place.
    property string shownSession: ""
    property bool replacing: false

    Behavior on presence {
        NumberAnimation {
            id: presenceEase
            objectName: "sessionTransition"
            duration: 180
            easing.type: Easing.OutQuad
        }
    }

    // The new conversation lays out after it is set; the ease takes the height it brings.
    Timer {
        id: replaceEnd
        interval: 180
        onTriggered: dock.replacing = false
    }

    DockFade {
        objectName: "dockFade"
        anchors.fill: parent
        visible: dockModel.fadeShown
        solid: dockModel.fadeSolid
    }

    // Takes the presses that land on the dock, so they don't reach the page beneath.
    MouseArea {
        anchors.fill: parent
        enabled: dockModel.opacity > 0
    }

    Column {
        id: stack
        x: dock.column.x
        y: Tokens.scaled(16)
        width: dock.column.width
        spacing: Tokens.scaled(12)

        KestroDid {
            objectName: "didList"
            visible: dockModel.listShown
            width: parent.width
            items: dockModel.didItems
            folded: dockModel.folded
            onTogglePressed: (down) => dockModel.pressFold(down)
            onToggle: dockModel.toggleFold()
            onKeyToggle: dockModel.keyFold()
            onReconnect: (connector) => dock.reconnect(connector)
        }

        Item {
            id: askArea
            objectName: "askArea"

            // The dock's own, for the conversation's view below (whose `dock` is the model).
            readonly property real presence: dock.presence
            function reconnect(connector) { dock.reconnect(connector) }

            visible: dockModel.askShown
            width: parent.width
            height: bareField.implicitHeight
                    + (sessionLoader.item ? dock.presence * (sessionLoader.implicitHeight - bareField.implicitHeight) : 0)

            Behavior on height {
                enabled: dock.replacing
                NumberAnimation {
                    id: replaceEase
                    objectName: "replaceTransition"
                    duration: 180
                    easing.type: Easing.OutQuad
                }
            }

            // Closes the conversation the press found open: a click whose release opens
            // one (or another in its place) leaves that one open.
            OutsideClickDismiss {
                anchors.fill: parent
                subject: dockModel.sessionID
                onDismiss: (pressed) => dockModel.dismissSession(pressed)
            }

            AskField {
                id: bareField
                objectName: "bareField"
                visible: !dockModel.hasSession
                anchors.bottom: parent.bottom
                width: parent.width
                text: dockModel.question
                onTextChanged: dockModel.question = text
                canSend: dockModel.canSend
                onSend: dockModel.send()
                // A new field each time the conversation closes: the focus starts over.
                onVisibleChanged: if (visible) input.focus = false
            }

            // Kept at the foot of the area: the field stays where it is while the card
            // rises above it. Made with the page's first conversation, then kept: most
            // pages never hold one, and its card and field were made and laid out with
            // every page.
            Loader {
                id: sessionLoader
                anchors.bottom: parent.bottom
                width: parent.width
                active: false
                sourceComponent: SessionAsk {
                    objectName: "sessionAsk"
                    dock: dockModel
                    visible: askArea.presence > 0
                    presence: askArea.presence
                    field.visible: dockModel.hasSession
                    onOpenLine: (line) => dockModel.openCitedLine(line)
                    onReconnect: (connector) => askArea.reconnect(connector)
                }
            }
            Binding {
                target: sessionLoader
                property: "active"
                value: true
                when: dockModel.hasSession
                restoreMode: Binding.RestoreNone
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        enabled: dockModel.hasSession && askArea.visible
        onActivated: dockModel.dismiss()
    }
}
