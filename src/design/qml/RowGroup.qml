import QtQuick
import Kestro.Design
import QtQuick.Layouts

// A rounded panel of rows with a Rule between neighbours:
//   RowGroup { SettingRow { ... } SettingRow { ... } }
// Rows bring their own padding; the rules run from edge to edge.
Item {
    id: group

    default property alias rows: column.data

    // The rows on show, in order: positioners skip hidden and zero-sized children (a
    // Repeater among them, for one), and so does the divider count.
    readonly property var shownRows: {
        const list = []
        const children = column.visibleChildren
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.width > 0 && child.height > 0)
                list.push(child)
        }
        return list
    }
    readonly property int dividerCount: Math.max(0, shownRows.length - 1)

    Layout.fillWidth: true
    // From the rows' own wishes, not their widths, which follow the group's.
    implicitWidth: {
        let widest = 0
        const children = column.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].visible)
                widest = Math.max(widest, children[i].implicitWidth)
        }
        return widest
    }
    implicitHeight: column.implicitHeight

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.Radius.r10
        color: Tokens.Fill.card
    }

    Column {
        id: column
        width: group.width
        // Room for the one-point rule after every row but the last.
        spacing: 1
    }

    Repeater {
        model: group.dividerCount
        delegate: Rule {
            required property int index
            objectName: "divider"
            width: group.width
            y: group.shownRows[index].y + group.shownRows[index].height
        }
    }

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.Radius.r10
        borderColor: Tokens.Stroke.card
        borderWidth: 1
    }
}
