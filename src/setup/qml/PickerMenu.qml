import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestro.Design

// A label button that opens a menu of choices: the title and an up-down
// chevron on the control fill. A click anywhere on it opens the menu; so do Space
// and Return once Tab has reached it, and then the arrows move through the
// choices and Return takes one.
T.AbstractButton {
    id: picker

    property string title
    // An entry before the others ("System default"); none when empty.
    property string firstEntry
    // A divider after the first entry.
    property bool divider: false
    property var entries: []
    readonly property int offset: firstEntry.length > 0 ? 1 : 0

    // The entry picked, counting the first entry when there is one.
    signal picked(int index)

    implicitWidth: label.implicitWidth + Tokens.scaled(10) + Tokens.scaled(8)
    implicitHeight: Tokens.scaled(27)
    padding: 0
    focusPolicy: Qt.TabFocus
    background: null
    contentItem: null
    Accessible.role: Accessible.ComboBox
    Accessible.name: title

    // A click opens it for the pointer; Space, Return and Enter for the keyboard, taken
    // here before the button's own Space, which would come back as a click.
    onClicked: open(false)
    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            open(true)
    }

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.scaled(6)
        color: Tokens.Fill.control
        borderColor: Tokens.Stroke.hairline
        borderWidth: 1
    }

    RowLayout {
        id: label
        x: Tokens.scaled(10)
        anchors.verticalCenter: parent.verticalCenter
        spacing: Tokens.scaled(6)
        Text {
            objectName: "pickerTitle"
            text: picker.title
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: Tokens.Ink.primary
        }
        SymbolIcon {
            name: "chevron.up.chevron.down"
            size: Tokens.Typo.font(10, Font.DemiBold).pixelSize
            color: Tokens.Ink.secondary
        }
    }

    FocusRing {
        controlRadius: Tokens.scaled(6)
    }

    Menu {
        id: menu
        objectName: "pickerMenu"
        property bool fromKeyboard: false
        // The menu picks its current item as it opens; the keyboard's starts at the shown
        // one, once the menu is done opening, and comes back to the picker as it closes,
        // ring and all. The closing menu hands the focus back first, as a popup's, which
        // leaves the picker focused without its ring, and the focus it already holds
        // can't be taken again with another reason: the reason is set as it stands.
        onOpened: if (fromKeyboard) startAtShown.start()
        onClosed: {
            if (!fromKeyboard)
                return
            picker.forceActiveFocus(Qt.TabFocusReason)
            picker.focusReason = Qt.TabFocusReason
        }
        // The stock list binds its current row to the menu's, which the menu sets back
        // from the list as the arrows move: a binding loop. The menu keeps the current
        // item itself; the list only shows the rows.
        contentItem: ListView {
            implicitHeight: contentHeight
            model: menu.contentModel
            interactive: Window.window ? contentHeight + menu.topPadding + menu.bottomPadding > Window.window.height
                                       : false
            clip: true
        }
        MenuItem {
            visible: picker.offset === 1
            height: visible ? implicitHeight : 0
            text: picker.firstEntry
            onTriggered: picker.choose(0)
        }
        MenuSeparator {
            visible: picker.divider
            height: visible ? implicitHeight : 0
        }
    }

    Timer {
        id: startAtShown
        interval: 0
        onTriggered: menu.currentIndex = picker.shownIndex()
    }

    Component {
        id: entryItem
        MenuItem {}
    }

    // Under the picker. Opened from the keyboard, the arrows start at the entry shown.
    function open(fromKeyboard) {
        menu.fromKeyboard = fromKeyboard
        menu.popup(picker, 0, picker.height)
    }

    // The item of the entry the title names, else the first entry's (a divider has no text).
    function shownIndex() {
        let first = -1
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i)
            if (!item || !item.visible || item.text === undefined)
                continue
            if (item.text === picker.title)
                return i
            if (first < 0)
                first = i
        }
        return first
    }

    // The menu closes before the choice is passed on: a choice that changes the entries
    // makes the items again, the chosen one among them, and a menu that loses the item
    // being chosen would never hear that it was chosen, and stay up.
    function choose(index) {
        menu.close()
        picker.picked(index)
    }

    // The entries' items follow the two fixed ones, made again when the entries change.
    function fill() {
        while (menu.count > 2)
            menu.takeItem(2).destroy()
        for (let i = 0; i < picker.entries.length; ++i) {
            const item = entryItem.createObject(null, { text: picker.entries[i] })
            const index = i + picker.offset
            item.triggered.connect(() => picker.choose(index))
            menu.addItem(item)
        }
    }
    onEntriesChanged: fill()
    Component.onCompleted: fill()
}
