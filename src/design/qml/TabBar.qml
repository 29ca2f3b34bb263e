import QtQuick
import Kestro.Design

// The segmented switcher. The caller owns the selection:
//   TabBar {
//       items: [{ id: "summary", title: "Summary" },
//               { id: "notes", title: "Notes", disabledHint: "Notes open once the meeting starts" }]
//       selection: page.tab
//       onSelectionSet: (id) => page.tab = id
//   }
// An item with a disabledHint cannot be chosen and shows the hint as its tooltip.
Item {
    id: bar

    property var items: []
    // The caller's: the bar only reads it, so a binding here keeps following the page.
    property var selection
    // Every click on an enabled tab asks for its id, the current one included; the caller
    // sets the selection.
    signal selectionSet(var id)

    readonly property real inset: Tokens.Space.s2
    readonly property real gap: Tokens.Space.s2
    // What the tabs ask for, from their wishes rather than their (possibly squeezed) widths,
    // so squeezing cannot feed back into itself.
    readonly property real gaps: gap * Math.max(0, tabs.count - 1)
    readonly property real naturalRowWidth: {
        let total = 0
        for (let i = 0; i < tabs.count; ++i) {
            const t = tabs.itemAt(i)
            if (t)
                total += t.implicitWidth
        }
        return total + gaps
    }

    implicitWidth: naturalRowWidth + 2 * inset
    implicitHeight: Math.max(row.implicitHeight, 0) + 2 * inset

    function hasHint(item) {
        return item.disabledHint !== undefined && item.disabledHint !== null
    }

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.Radius.r6 + bar.inset
        color: Tokens.Fill.control
    }

    Row {
        id: row
        x: bar.inset
        y: bar.inset
        spacing: bar.gap

        Repeater {
            id: tabs
            model: bar.items

            delegate: TabBarTab {
                required property var modelData
                required property int index

                // When the bar gets less than it asks for, the tabs give up width in
                // proportion, and their titles truncate.
                readonly property real squeeze: {
                    const room = bar.width - 2 * bar.inset
                    const wanted = bar.naturalRowWidth - bar.gaps
                    return room < bar.naturalRowWidth && wanted > 0
                           ? Math.max(0, room - bar.gaps) / wanted
                           : 1
                }

                objectName: "tab-" + index
                width: implicitWidth * squeeze
                title: modelData.title
                selected: modelData.id === bar.selection
                disabled: bar.hasHint(modelData)
                hint: modelData.disabledHint
                onClicked: {
                    if (!disabled)
                        bar.selectionSet(modelData.id)
                }
            }
        }
    }
}
