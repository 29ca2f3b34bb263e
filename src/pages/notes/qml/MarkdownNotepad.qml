import QtQuick
import QtQuick.Controls
import Kestro.Design
import Kestro.Pages.Layout
import Kestro.Pages.Notes

// The presenter's notes as plain Markdown, edited in place: markers stay in the text but
// take no room, and the view draws what they stand for. The owner keeps the notes:
//   MarkdownNotepad { text: meeting.notes; onEdited: (text) => meeting.setNotes(text) }
// Only the owner's own string flows in; the notepad never writes `text` itself.
Item {
    id: notepad

    property string text
    property bool editable: true
    property string placeholder
    // Space above the first line and below the last. (An Item's `top` and `bottom` are its
    // anchor lines, hence the longer names, as ReadingColumn has them.)
    property real topPadding: Tokens.scaled(28)
    property real bottomPadding: Tokens.scaled(24)
    property bool focusOnAppear: false
    // With focusOnAppear: the caret goes after the last character as the focus comes,
    // for notes that are written on from where they end. The view stays where the note
    // opened, at its top; the first key typed brings the caret's line into view.
    property bool caretAtEnd: false

    // The presenter changed the notes; carries the whole text.
    signal edited(string text)

    readonly property alias textEdit: edit
    readonly property alias view: view

    readonly property var column: PageLayout.column(width, PageLayout.readingWidth, Tokens.Page.leading,
                                                    Tokens.Page.trailing)

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: edit.height
        boundsBehavior: Flickable.StopAtBounds
        // Shows where a long note is, and drags it; it hides itself while nothing moves.
        ScrollBar.vertical: ScrollBar {
            objectName: "notepadScrollBar"
            policy: ScrollBar.AsNeeded
        }

        NotepadTextView {
            id: view
            objectName: "notepadView"
            // Under the scrolled content, the size of the visible part, drawing what is in it.
            parent: flick
            z: -1
            width: flick.width
            height: flick.height
            textEdit: edit
            text: notepad.text
            editable: notepad.editable
            contentY: flick.contentY
            pageHeight: flick.height - notepad.bottomPadding
            onEdited: (text) => notepad.edited(text)
            onPageTurned: (distance) => flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height,
                                                                              flick.contentY + distance))
            onSpellingMenuRequested: (position, suggestions) => notepad.showSpellingMenu(position, suggestions)
        }

        TextEdit {
            id: edit
            objectName: "notepadEdit"
            // As wide as the page, with the text in the reading column, so a click in the
            // glyph column beside it (a checkbox) still reaches the editor.
            width: flick.width
            height: Math.max(implicitHeight, flick.height)
            leftPadding: notepad.column.x
            rightPadding: Math.max(0, flick.width - notepad.column.x - Math.max(notepad.column.width, 80))
            topPadding: notepad.topPadding
            bottomPadding: notepad.bottomPadding
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: !notepad.editable
            selectByMouse: true
            activeFocusOnTab: true
            persistentSelection: false
            font: Tokens.Typo.font(16)
            color: Tokens.Ink.primary
            selectionColor: Qt.rgba(Tokens.Ink.accent.r, Tokens.Ink.accent.g, Tokens.Ink.accent.b, 0.35)
            selectedTextColor: Tokens.Ink.primary
            cursorDelegate: Rectangle {
                width: 2
                color: Tokens.Ink.accent
                visible: parent ? (parent as TextEdit).cursorVisible : false
            }
            // A secondary press on a misspelt word opens its spelling menu; the TextEdit
            // itself takes only the primary button.
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onPressed: (mouse) => mouse.accepted = view.requestSpellingMenu(Qt.point(mouse.x, mouse.y))
            }
            // The caret's line stays in view, above the space below the text (which holds
            // the dock's height on a live page), so the line being typed never sits behind
            // the dock. On the first line the view goes to the very top, the space above the
            // line with it; on the last, to the very end, the space below with it.
            onCursorRectangleChanged: {
                const r = cursorRectangle
                const shown = Math.max(r.height, flick.height - notepad.bottomPadding)
                if (r.y <= positionToRectangle(0).y)
                    flick.contentY = 0
                else if (r.y >= positionToRectangle(length).y)
                    flick.contentY = Math.max(0, implicitHeight - flick.height, r.y + r.height - shown)
                else if (r.y < flick.contentY)
                    flick.contentY = r.y
                else if (r.y + r.height > flick.contentY + shown)
                    flick.contentY = r.y + r.height - shown
            }
        }

        Text {
            objectName: "notepadPlaceholder"
            x: edit.leftPadding
            y: notepad.topPadding
            width: edit.width - edit.leftPadding - edit.rightPadding
            visible: notepad.placeholder.length > 0 && edit.length === 0
            text: notepad.placeholder
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.Typo.font(16)
            color: Tokens.Ink.tertiary
        }

        Shortcut {
            sequence: "Ctrl+Shift+8"
            enabled: notepad.editable && edit.activeFocus
            onActivated: view.toggleList(false)
        }
        Shortcut {
            sequence: "Ctrl+Shift+7"
            enabled: notepad.editable && edit.activeFocus
            onActivated: view.toggleList(true)
        }
    }

    // The suggestions for a misspelt word, then "Learn Spelling": a menu made for each word.
    Component {
        id: spellingMenu
        Menu {
            id: menu
            objectName: "spellingMenu"
            property var suggestions: []

            // Held here as well: a menu doesn't own its items, and the garbage collector would
            // take them from an open menu.
            property var made: []
            function add(item) {
                made.push(item)
                addItem(item)
            }
            // Items only added at the end: an insertion before an item makes the menu's list
            // loop on its current index.
            Component.onCompleted: {
                for (const suggestion of suggestions)
                    add(suggestionItem.createObject(null, { "suggestion": suggestion }))
                if (suggestions.length > 0)
                    add(separatorItem.createObject(null))
                add(learnItem.createObject(null))
            }
            // The keys go back to the notes unless the press that closed the menu gave
            // them to another item.
            onClosed: {
                const window = notepad.Window.window
                if (window && (!window.activeFocusItem || window.activeFocusItem === window.contentItem))
                    edit.forceActiveFocus()
                destroy()
            }
        }
    }
    Component {
        id: suggestionItem
        MenuItem {
            property string suggestion
            text: suggestion
            onTriggered: view.correctSpelling(suggestion)
        }
    }
    Component {
        id: separatorItem
        MenuSeparator {}
    }
    Component {
        id: learnItem
        MenuItem {
            objectName: "learnSpelling"
            text: "Learn Spelling"
            onTriggered: view.learnSpelling()
        }
    }
    function showSpellingMenu(position, suggestions) {
        const menu = spellingMenu.createObject(notepad, { "suggestions": suggestions }) as Menu
        menu.popup(edit, position)
    }

    // Ctrl+F opens a small find field over the editor: Return finds the next match,
    // Shift+Return the previous one, Escape closes it.
    SearchField {
        id: findField
        objectName: "notepadFind"
        visible: false
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: Tokens.Space.s8
        anchors.rightMargin: Tokens.Page.trailing
        width: Tokens.Size.s190
        placeholder: qsTr("Find")

        function close() {
            visible = false
            edit.forceActiveFocus()
        }

        Keys.onReturnPressed: (event) => view.find(text, event.modifiers & Qt.ShiftModifier)
        Keys.onEnterPressed: (event) => view.find(text, event.modifiers & Qt.ShiftModifier)
        Keys.onEscapePressed: close()
    }

    Shortcut {
        sequence: "Ctrl+F"
        enabled: edit.activeFocus || findField.input.activeFocus
        onActivated: {
            findField.visible = true
            findField.input.forceActiveFocus()
            findField.input.selectAll()
        }
    }

    // Focus is taken once, the first time the notepad is in a window, on the next turn of
    // the event loop (not while the window is still being set).
    property bool focusPending: false
    function takeFocusOnce(window) {
        if (!focusPending || !window)
            return
        focusPending = false
        focusTimer.start()
    }
    Timer {
        id: focusTimer
        interval: 0
        onTriggered: {
            if (notepad.caretAtEnd) {
                const top = flick.contentY
                edit.cursorPosition = edit.length
                flick.contentY = top
            }
            edit.forceActiveFocus()
        }
    }
    onWindowChanged: (window) => takeFocusOnce(window)
    Component.onCompleted: {
        focusPending = focusOnAppear && editable
        takeFocusOnce(Window.window)
    }
}
