import QtQuick
import Kestro.Pages.Layout

// Places one content item in a page's reading column: at the column's x and width, with
// `topPadding` above it and `bottomPadding` below it, while the whole fills the width it is
// given. (An Item's `top` and `bottom` are its anchor lines, hence the longer names.)
Item {
    id: root

    // A MeetingColumn.Frame (from PageLayout.column) or anything with `x` and `width`.
    property var column: ({ x: 0, width: 0 })
    property real topPadding: PageLayout.readingTop
    property real bottomPadding: PageLayout.readingBottom
    default property Item content

    readonly property real columnX: column ? column.x : 0
    readonly property real columnWidth: column ? column.width : 0

    width: parent ? parent.width : implicitWidth
    implicitWidth: columnX + columnWidth
    implicitHeight: topPadding + slot.height + bottomPadding

    Item {
        id: slot
        x: root.columnX
        y: root.topPadding
        width: root.columnWidth
        height: root.content ? root.content.height : 0
    }

    function place() {
        if (!content || content.parent === slot)
            return
        content.parent = slot
        content.x = 0
        content.y = 0
        content.width = Qt.binding(() => slot.width)
    }

    onContentChanged: place()
    Component.onCompleted: place()
}
