import QtQuick
import QtQuick.Controls
import Kestro.Camera
import Kestro.Design

// Laid exactly over the card page's panel in the pane: drag the box to move the
// panel, drag the corner knob to resize it, double-click or use the menu to put
// it back. A finished drag commits once; the box then stays where it was
// dropped until the page reports the panel's new rectangle, or for 1.5 s.
Item {
    id: editor

    // The page's panel (page points) and scale, and the pane's size.
    property rect pagePanel
    property real pageScale: 1
    property size paneSize

    signal committed(real cx, real cy, real scale)
    signal resetRequested()

    // The drags in progress and the last commit (a rect, or null).
    property point offset: Qt.point(0, 0)
    property real grow: 0
    property bool hovering: false
    property var pending: null

    readonly property real knob: Tokens.Size.s12
    readonly property rect base: PanelEditorGeometry.base(pagePanel, paneSize)
    readonly property rect shown: PanelEditorGeometry.shown(base, offset, grow, pending)
    readonly property bool editing: PanelEditorGeometry.editing(offset, grow, pending !== null)

    width: paneSize.width
    height: paneSize.height

    onPagePanelChanged: pending = null

    function commit() {
        const dropped = shown
        pending = dropped
        offset = Qt.point(0, 0)
        grow = 0
        const centre = PanelEditorGeometry.commitCentre(dropped, paneSize)
        committed(centre.x, centre.y, PanelEditorGeometry.commitScale(dropped, base, pageScale))
        pendingHold.restart()
    }

    Timer {
        id: pendingHold
        interval: 1500
        onTriggered: editor.pending = null
    }

    // The whole rectangle takes the pointer, its rounded corners too.
    Item {
        id: box
        objectName: "panelBox"
        x: editor.shown.x
        y: editor.shown.y
        width: editor.shown.width
        height: editor.shown.height

        ContinuousRect {
            anchors.fill: parent
            radius: Tokens.Radius.r8
            color: Qt.rgba(1, 1, 1, PanelEditorGeometry.fillOpacity(editor.editing))
            borderColor: Qt.rgba(1, 1, 1, PanelEditorGeometry.borderOpacity(editor.editing, editor.hovering))
            borderWidth: 1.5
            dashPattern: [5, 4]
        }

        HoverHandler {
            onHoveredChanged: editor.hovering = hovered
        }

        TapHandler {
            onDoubleTapped: editor.resetRequested()
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: menu.popup()
        }

        DragHandler {
            id: move
            target: null
            dragThreshold: 3
            onTranslationChanged: if (active) editor.offset = Qt.point(translation.x, translation.y)
            onActiveChanged: if (!active) editor.commit()
        }

        Tooltip {
            text: "Drag to move on camera, drag the corner to resize, double-click to put it back"
        }

        Menu {
            id: menu
            MenuItem {
                objectName: "resetMenuItem"
                text: "Put it back in the default spot"
                onTriggered: editor.resetRequested()
            }
        }
    }

    // The knob's hit square is twice its side, centred on the box's corner.
    Item {
        id: knobArea
        objectName: "panelKnob"
        readonly property rect square: PanelEditorGeometry.knobRect(editor.shown, 2 * editor.knob)
        x: square.x
        y: square.y
        width: square.width
        height: square.height

        // Only the circle comes and goes: the hit square stays, as the box's
        // hover can leave while the pointer is on the knob.
        Rectangle {
            objectName: "knobCircle"
            visible: editor.hovering || editor.editing
            anchors.centerIn: parent
            width: editor.knob
            height: editor.knob
            radius: width / 2
            color: "white"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.4)
        }

        HoverHandler {
            onHoveredChanged: if (hovered) editor.hovering = true
        }

        DragHandler {
            target: null
            dragThreshold: 1
            onTranslationChanged: if (active) editor.grow = PanelEditorGeometry.knobGrowth(Qt.point(translation.x, translation.y), editor.base)
            onActiveChanged: if (!active) editor.commit()
        }
    }
}
