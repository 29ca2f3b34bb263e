import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Design

// A label button that opens a menu of choices: the title and an up-down
// chevron on the control fill. Clicking anywhere on it opens the menu.
Item {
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
    Accessible.role: Accessible.ComboBox
    Accessible.name: title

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

    TapHandler {
        onTapped: menu.popup(picker, 0, picker.height)
    }

    Menu {
        id: menu
        objectName: "pickerMenu"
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

    Component {
        id: entryItem
        MenuItem {}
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
