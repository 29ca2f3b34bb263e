import QtQuick
import Kestro.Design

// A hover tooltip for the item it is declared in:
//   SomeControl { Tooltip { text: "Shown after a 0.4 s rest" } }
// The bubble draws in the window's top layer, so no sibling covers it, and stays inside
// the nearest TooltipBounds (else the window).
Item {
    id: tip

    // Unset (undefined or null) means no tooltip; an empty string still shows a bubble.
    property var text: undefined
    // Qt.AlignLeft lines the bubble up with the control's leading edge, Qt.AlignRight with
    // its trailing edge; anything else centres it.
    property int alignment: Qt.AlignHCenter
    property int delay: 400

    readonly property bool hasText: text !== undefined && text !== null
    readonly property bool shown: d.shown
    // Made the first time the pointer comes over the control, then kept: most
    // controls' tips are never asked for, and the first one waits its delay anyway.
    readonly property TooltipBubble bubble: d.bubble
    readonly property Item control: parent

    anchors.fill: parent

    QtObject {
        id: d
        property bool shown: false
        property bool animate: true
        property TooltipBubble bubble: null
    }

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered && !d.bubble)
                d.bubble = bubbleComponent.createObject(tip)
            tip.pointerMoved(hovered)
        }
    }

    Timer {
        id: pending
        interval: tip.delay
        onTriggered: {
            tip.reposition()
            d.shown = true
        }
    }

    function pointerMoved(inside) {
        pending.stop()
        if (inside && hasText)
            pending.start()
        else
            d.shown = false
    }

    function reposition() {
        if (!control || !bubble || !bubble.parent)
            return
        const origin = control.mapToItem(null, 0, 0)
        const { x, y, above, notchX } = TooltipLayout.place(Qt.rect(origin.x, origin.y, control.width, control.height),
                                                            Qt.size(bubble.width, bubble.height),
                                                            TooltipLayout.areaFor(control), alignment)
        const local = bubble.parent.mapFromItem(null, x, y)
        bubble.x = local.x
        bubble.y = local.y
        bubble.notchX = notchX
        bubble.pointsUp = !above
    }

    // The bubble follows the control's frame while it shows: a scrolled list, a layout
    // that moves the control, a window resize that changes the area. Each frame is laid
    // out before it is drawn, and the bubble takes its place in that same frame.
    Connections {
        target: tip.Window.window
        enabled: d.shown
        function onAfterAnimating() { tip.reposition() }
        function onWidthChanged() { tip.reposition() }
        function onHeightChanged() { tip.reposition() }
    }

    // A control that goes away takes its bubble with it, without a fade.
    onVisibleChanged: {
        if (visible)
            return
        pending.stop()
        d.animate = false
        d.shown = false
        d.animate = true
    }

    Component {
        id: bubbleComponent

        TooltipBubble {
            parent: tip.Window.contentItem
            z: 1000
            text: tip.hasText ? String(tip.text) : ""
            opacity: d.shown && tip.hasText ? 1 : 0
            visible: opacity > 0
            onWidthChanged: if (d.shown) tip.reposition()
            onHeightChanged: if (d.shown) tip.reposition()

            Behavior on opacity {
                enabled: d.animate
                NumberAnimation {
                    duration: d.shown ? 150 : 100
                    easing.type: Easing.OutQuad
                }
            }
        }
    }
}
