import QtQuick
import Kestro.Design
import Kestro.Ask
import QtQuick.Templates as T

// The foldable list of what Quillo did in the meeting. The dock decides the items, the
// fold and what the header's press does; the list keeps no state.
Column {
    id: list

    // Rows of {text, time, failed, reason, reconnect, detail}.
    property var items: []
    property bool folded: false

    signal toggle()
    // The header is pressed (down), or let go of without a click (not down).
    signal togglePressed(bool down)
    // The header taken from the keyboard: Space, Return or Enter.
    signal keyToggle()
    signal reconnect(string connector)

    spacing: Tokens.scaled(8)

    T.AbstractButton {
        id: header
        objectName: "didHeader"
        padding: 0
        implicitWidth: contentItem.implicitWidth
        implicitHeight: contentItem.implicitHeight
        focusPolicy: Qt.TabFocus
        hoverEnabled: true
        Accessible.name: list.folded ? "Show what Quillo did" : "Hide what Quillo did"
        onPressed: list.togglePressed(true)
        onCanceled: list.togglePressed(false)
        onClicked: list.toggle()
        // The keys are the dock's, taken before the button's own Space, whose press and
        // click would come as the pointer's.
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Space && event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                return
            event.accepted = true
            if (!event.isAutoRepeat)
                list.keyToggle()
        }
        background: null

        contentItem: Row {
            spacing: Tokens.scaled(6)

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Quillo did"
                textFormat: Text.PlainText
                font: Tokens.Typo.calloutMedium
                color: Tokens.Ink.secondary
            }
            Text {
                objectName: "didCount"
                anchors.verticalCenter: parent.verticalCenter
                text: String(list.items.length)
                textFormat: Text.PlainText
                font: Tokens.Typo.caption
                color: Tokens.Ink.tertiary
            }
            SymbolIcon {
                objectName: "chevron"
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.right"
                size: Tokens.scaled(10)
                color: Tokens.Ink.tertiary
                rotation: list.folded ? 0 : 90
            }
        }

        Tooltip { text: list.folded ? "Show what Quillo did" : "Hide what Quillo did" }

        FocusRing {
            controlRadius: Tokens.Radius.r4
        }
    }

    Item {
        id: entries
        objectName: "didEntries"
        width: list.width
        clip: true
        visible: height > 0
        height: list.folded ? 0 : scroller.height
        opacity: list.folded ? 0 : 1

        // The rows are made the first time the list opens with something in it, then
        // kept: a folded list shows none of them, and most pages are left folded. The
        // block opens from no height either way, so rows made as it opens change
        // nothing seen.
        property bool opened: false
        readonly property bool wanted: !list.folded && list.items.length > 0
        onWantedChanged: if (wanted) opened = true
        Component.onCompleted: if (wanted) opened = true

        Behavior on height {
            NumberAnimation { duration: Tokens.Motion.standardMs; easing.type: Easing.InOutQuad }
        }
        Behavior on opacity {
            NumberAnimation { duration: Tokens.Motion.standardMs; easing.type: Easing.InOutQuad }
        }

        Flickable {
            id: scroller
            // Comes up from the bottom edge as the block opens.
            y: entries.height - height
            width: entries.width
            height: Math.min(rows.implicitHeight, Tokens.scaled(132))
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: rows
                width: scroller.width
                spacing: Tokens.scaled(6)

                Repeater {
                    model: entries.opened ? list.items : []
                    delegate: KestroDidRow {
                        width: rows.width
                        item: modelData
                        onReconnect: (connector) => list.reconnect(connector)
                    }
                }
            }
        }
    }
}
