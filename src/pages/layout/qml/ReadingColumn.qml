import QtQuick

// Places one content item in a page's reading column: at the column's x and width, with
// `top` above it and `bottom` below it, while the whole fills the width it is given.
Item {
    id: root

    // A MeetingColumn.Frame (from PageLayout.column) or anything with `x` and `width`.
    property var column: ({ x: 0, width: 0 })
    property real top: PageLayout.readingTop
    property real bottom: PageLayout.readingBottom
    default property Item content

    readonly property real columnX: column ? column.x : 0
    readonly property real columnWidth: column ? column.width : 0

    width: parent ? parent.width : implicitWidth
    implicitWidth: columnX + columnWidth
    implicitHeight: top + slot.height + bottom

    Item {
        id: slot
        x: root.columnX
        y: root.top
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
