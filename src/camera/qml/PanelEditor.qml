import QtQuick
import QtQuick.Controls
import Kestro.Camera
import Kestro.Design

// Laid exactly over the card page's panel in the pane: drag the box to move the
// panel, drag the corner knob to resize it, double-click or use the menu to put
// it back. A finished drag commits once; the box then stays where it was
// dropped until the page reports the panel's new rectangle, or for 1.5 s.
// From the keyboard, once Tab reaches the box: the arrows move it and Shift with
// the arrows resizes it, a step a press, committed as the key comes up as a drag
// is as it ends; the Menu key or Shift+F10 opens its menu.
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
    // An arrow key is down: its moves commit as it comes up.
    property bool keyHeld: false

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

    // One arrow key's step, by the drags' own offset and growth: Shift grows the box
    // to the right and down, or shrinks it to the left and up. It goes on from where
    // the box shows, a commit still waiting on the page's answer included.
    function keyStep(dx, dy, resize) {
        if (pending !== null) {
            const at = pending
            pending = null
            pendingHold.stop()
            offset = Qt.point(at.x - base.x, at.y - base.y)
            grow = at.width - base.width
        }
        const step = PanelEditorGeometry.keyStepIn(paneSize)
        if (resize)
            grow = shown.width - base.width + (dx + dy) * step
        else
            offset = Qt.point(offset.x + dx * step, offset.y + dy * step)
        keyHeld = true
    }

    function keyDone() {
        if (!keyHeld)
            return
        keyHeld = false
        commit()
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
        // Only Tab (or its menu handing the focus back) gives it the focus: a click doesn't.
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && event.modifiers === Qt.ShiftModifier)) {
                event.accepted = true
                menu.fromKeyboard = true
                menu.popup(box, 0, 0)
                return
            }
            const dx = event.key === Qt.Key_Left ? -1 : event.key === Qt.Key_Right ? 1 : 0
            const dy = event.key === Qt.Key_Up ? -1 : event.key === Qt.Key_Down ? 1 : 0
            const modifiers = event.modifiers & ~Qt.KeypadModifier
            if ((dx === 0 && dy === 0) || (modifiers !== Qt.NoModifier && modifiers !== Qt.ShiftModifier))
                return
            event.accepted = true
            editor.keyStep(dx, dy, modifiers === Qt.ShiftModifier)
        }
        Keys.onReleased: (event) => {
            if (event.key !== Qt.Key_Left && event.key !== Qt.Key_Right && event.key !== Qt.Key_Up && event.key !== Qt.Key_Down)
                return
            event.accepted = true
            if (!event.isAutoRepeat)
                editor.keyDone()
        }
        // A key still down as the focus goes: what it moved is placed all the same.
        onActiveFocusChanged: if (!activeFocus) editor.keyDone()

        FocusRing {
            controlRadius: Tokens.Radius.r8
            shown: box.activeFocus
        }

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
            onTapped: {
                menu.fromKeyboard = false
                menu.popup()
            }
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

        // At the pointer, or at the box's corner from the keyboard, its one item then
        // taken by Return at once and the focus back on the box as it closes.
        Menu {
            id: menu
            objectName: "panelMenu"
            property bool fromKeyboard: false
            // As wide as its item's words: a menu's own width would cut them short.
            width: Math.max(implicitWidth, resetItem.implicitWidth + leftPadding + rightPadding)
            onOpened: if (fromKeyboard) currentIndex = 0
            onClosed: if (fromKeyboard) box.forceActiveFocus(Qt.TabFocusReason)
            MenuItem {
                id: resetItem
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
