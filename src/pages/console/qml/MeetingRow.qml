import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Design
import Kestro.Pages

// One meeting in the sidebar: its icon, its name (or the name field while it is
// being renamed here), its subtitle trimmed to whole parts, and the live dot. A click
// goes to the sidebar's click rule; a secondary click opens the row's menu.
Item {
    id: row

    required property string meetingID
    required property string name
    required property bool live
    required property string subtitle
    required property bool selected
    required property ConsoleView console
    required property MeetingSidebarModel sidebar

    // A list's label rows have no meeting: no rename is ever theirs (their field would take
    // the keyboard from the search each time the list changes).
    readonly property bool renaming: meetingID !== "" && console.renameID === meetingID
                                     && console.renamePlace === ConsoleView.Sidebar
    // Off while the pointer rests where it was as the page changed.
    property bool hoverLights: true
    readonly property bool hovering: hover.hovered && hoverLights
    // The row's menus, made the first time each is opened: two menus on every
    // row of a long list took most of the sidebar's share of the first frame.
    property Menu liveMenu: null
    property Menu earlierMenu: null

    // An earlier meeting's subtitle is asked again hourly (its day label moves at
    // midnight); each rebuild of the row starts the schedule afresh. The live row's
    // comes again from the sidebar as the live minutes turn, with the page's header.
    property int tick: 0
    onSubtitleChanged: {
        tick = 0
        if (!live)
            refresh.restart()
    }

    // The keyboard's focus came to the row: the list shows it.
    signal focused()

    implicitHeight: Tokens.scaled(48)

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.scaled(8)
        color: row.selected ? Tokens.Fill.selected : row.hovering ? Tokens.Fill.hover : "transparent"
        Behavior on color {
            ColorAnimation { duration: 150; easing.type: Easing.OutQuad }
        }
    }

    HoverHandler { id: hover }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        enabled: !row.renaming
        // Timed by the click itself: a busy app handles a pair late, not apart.
        onTapped: (eventPoint, button) => row.sidebar.handleClick(row.meetingID, eventPoint.timestamp)
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: row.openMenu()
    }

    // At the pointer; from the keyboard, under the row's icon.
    function openMenu(fromKeyboard) {
        let menu
        if (row.live) {
            if (!row.liveMenu)
                row.liveMenu = liveMenuComponent.createObject(row)
            menu = row.liveMenu
        } else {
            if (!row.earlierMenu)
                row.earlierMenu = earlierMenuComponent.createObject(row)
            menu = row.earlierMenu
        }
        if (fromKeyboard) {
            menu.popup(row, Tokens.Space.s10, row.height)
            menu.currentIndex = 0
        } else {
            menu.popup()
        }
    }

    // Tab reaches the row as it reaches a button: Space or Return opens the meeting,
    // the menu key or Shift+F10 opens the row's menu.
    activeFocusOnTab: !renaming
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            row.sidebar.handleClick(row.meetingID)
            event.accepted = true
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            row.openMenu(true)
            event.accepted = true
        }
    }
    onActiveFocusChanged: if (activeFocus) row.focused()

    FocusRing {
        controlRadius: Tokens.scaled(8)
        shown: row.activeFocus
    }

    Timer {
        id: refresh
        interval: 3600000
        repeat: true
        running: !row.live
        onTriggered: row.tick++
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Tokens.Space.s10
        anchors.rightMargin: Tokens.Space.s10
        spacing: Tokens.Space.s9

        SymbolIcon {
            Layout.preferredWidth: Tokens.scaled(17)
            Layout.preferredHeight: Tokens.scaled(17)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            name: row.live ? "video" : "doc.text"
            size: Tokens.scaled(14)
            color: Tokens.Ink.secondary
        }

        ColumnLayout {
            id: lines
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: Tokens.Space.s2

            readonly property font nameFont: row.selected ? Tokens.Typo.headlineStrong : Tokens.Typo.headline

            Text {
                objectName: "rowName"
                Layout.fillWidth: true
                visible: !row.renaming
                text: row.name
                textFormat: Text.PlainText
                font: lines.nameFont
                color: Tokens.Ink.primary
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Loader {
                Layout.fillWidth: true
                active: row.renaming
                visible: active
                sourceComponent: MeetingNameField {
                    objectName: "rowNameField"
                    name: row.name
                    font: lines.nameFont
                    onCommit: (text) => row.console.commitRename(row.meetingID, ConsoleView.Sidebar, text)
                    onCancel: row.console.cancelRename(row.meetingID, ConsoleView.Sidebar)
                }
            }

            Text {
                id: subtitleLine
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                readonly property string full: row.tick === 0 ? row.subtitle : row.sidebar.subtitle(row.meetingID, row.live)
                text: row.sidebar.fittedSubtitle(full, font, width)
                textFormat: Text.PlainText
                font: Tokens.Typo.caption
                color: Tokens.Ink.secondary
                maximumLineCount: 1
            }
        }

        Rectangle {
            visible: row.live
            Layout.preferredWidth: Tokens.scaled(7)
            Layout.preferredHeight: Tokens.scaled(7)
            radius: width / 2
            color: Tokens.Ink.danger
        }
    }

    Component {
        id: liveMenuComponent
        Menu {
            objectName: "liveMenu"
            MenuItem {
                text: "End Meeting"
                onTriggered: row.sidebar.endMeeting()
            }
            MenuItem {
                text: "Rename"
                onTriggered: row.console.beginRename(row.meetingID, ConsoleView.Sidebar)
            }
        }
    }

    Component {
        id: earlierMenuComponent
        Menu {
            objectName: "earlierMenu"
            MenuItem {
                text: "Continue on Camera"
                onTriggered: row.sidebar.continueMeeting(row.meetingID)
            }
            MenuItem {
                text: "Rename"
                onTriggered: row.console.beginRename(row.meetingID, ConsoleView.Sidebar)
            }
            MenuSeparator {}
            MenuItem {
                text: "Delete Meeting…"
                palette.windowText: Tokens.Ink.danger
                onTriggered: row.sidebar.askDelete(row.meetingID)
            }
        }
    }
}
