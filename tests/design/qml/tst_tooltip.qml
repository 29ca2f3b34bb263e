import QtQuick
import QtTest
import Kestro.Design

Item {
    id: root
    width: 600
    height: 400

    Component {
        id: controlComponent
        Rectangle {
            property alias tip: tooltip
            property alias tipText: tooltip.text
            width: 60
            height: 20
            color: "gray"
            Tooltip { id: tooltip }
        }
    }

    Component {
        id: boundedComponent
        TooltipBounds {
            property alias control: inner
            x: 100
            y: 50
            width: 300
            height: 300
            Rectangle {
                id: inner
                property alias tip: tooltip
                x: 0
                y: 10
                width: 20
                height: 20
                Tooltip { id: tooltip; text: "A hint wider than its control" }
            }
        }
    }

    // A tall control in a list that scrolls, and a row above it that can grow.
    Component {
        id: scrolledComponent
        Flickable {
            property alias control: tall
            property alias above: spacer
            x: 100
            y: 40
            width: 200
            height: 300
            contentWidth: width
            contentHeight: 900
            boundsBehavior: Flickable.StopAtBounds
            Column {
                Rectangle {
                    id: spacer
                    width: 200
                    height: 20
                    color: "black"
                }
                Rectangle {
                    id: tall
                    property alias tip: tallTip
                    width: 120
                    height: 200
                    color: "gray"
                    Tooltip { id: tallTip; text: "Still here" }
                }
            }
        }
    }

    MouseArea {
        id: below
        anchors.fill: parent
        property int clicks: 0
        onClicked: ++clicks
    }

    TestCase {
        name: "Tooltip"
        when: windowShown

        // A binding or polish loop is a defect even when the values come out right.
        function init() {
            failOnWarning(/./)
        }

        function cleanup() {
            mouseMove(root, 599, 399)
        }

        function hoverAndWait(control, ms) {
            mouseMove(control, control.width / 2, control.height / 2)
            if (ms > 0)
                wait(ms)
        }

        function test_shows_after_the_rest() {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100, tipText: "Copy link" })
            hoverAndWait(c, 250)
            verify(!c.tip.shown)
            verify(!c.tip.bubble.visible)
            tryCompare(c.tip, "shown", true, 400)
            tryCompare(c.tip.bubble, "opacity", 1)
            compare(c.tip.bubble.text, "Copy link")
            mouseMove(root, 599, 399)
            tryCompare(c.tip.bubble, "visible", false)
            compare(c.tip.shown, false)
        }

        // No bubble until the pointer first comes over the control; then one in the
        // window's top layer, kept for the next time.
        function test_bubble_made_on_first_hover() {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100, tipText: "Copy link" })
            compare(c.tip.bubble, null)
            hoverAndWait(c, 0)
            verify(c.tip.bubble !== null)
            compare(c.tip.bubble.parent, root.Window.contentItem)
            tryCompare(c.tip.bubble, "opacity", 1)
            const first = c.tip.bubble
            mouseMove(root, 599, 399)
            tryCompare(first, "visible", false)
            hoverAndWait(c, 0)
            tryCompare(c.tip, "shown", true, 800)
            compare(c.tip.bubble, first)
        }

        function test_leaving_early_shows_nothing_and_reentry_restarts() {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100, tipText: "Copy link" })
            hoverAndWait(c, 300)
            mouseMove(root, 599, 399)
            wait(300)
            verify(!c.tip.shown)
            hoverAndWait(c, 300)
            // 300 + 300 ms on the control in all, but the wait began again on re-entry.
            verify(!c.tip.shown)
            tryCompare(c.tip, "shown", true, 400)
        }

        function test_without_text_never_shows_data() {
            return [{ tag: "undefined", text: undefined }, { tag: "null", text: null }]
        }

        function test_without_text_never_shows(data) {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100 })
            c.tipText = data.text
            hoverAndWait(c, 700)
            verify(!c.tip.shown)
            verify(!c.tip.bubble.visible)
        }

        function test_empty_text_still_shows() {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100, tipText: "" })
            hoverAndWait(c, 0)
            tryCompare(c.tip, "shown", true, 800)
        }

        function test_below_by_default_with_one_point_gap() {
            const c = createTemporaryObject(controlComponent, root, { x: 200, y: 100, tipText: "Below" })
            hoverAndWait(c, 0)
            tryCompare(c.tip.bubble, "opacity", 1)
            const b = c.tip.bubble
            const top = b.mapToItem(null, 0, 0)
            const ctl = c.mapToItem(null, 0, 0)
            verify(b.pointsUp)
            compare(top.y, ctl.y + c.height + 1)
            compare(top.x, ctl.x + (c.width - b.width) / 2)
        }

        function test_goes_above_near_the_bottom() {
            const c = createTemporaryObject(controlComponent, root, { x: 200, y: root.height - 40, tipText: "Above" })
            hoverAndWait(c, 0)
            tryCompare(c.tip.bubble, "opacity", 1)
            const b = c.tip.bubble
            const top = b.mapToItem(null, 0, 0)
            const ctl = c.mapToItem(null, 0, 0)
            verify(!b.pointsUp)
            compare(top.y + b.height, ctl.y - 1)
        }

        function test_clamped_into_published_bounds_notch_at_control() {
            const area = createTemporaryObject(boundedComponent, root)
            const c = area.control
            hoverAndWait(c, 0)
            tryCompare(c.tip.bubble, "opacity", 1)
            const b = c.tip.bubble
            const left = b.mapToItem(null, 0, 0).x
            // 7 points inside the bounds' left edge, though centring would put it further left.
            compare(left, 100 + TooltipLayout.edgeGap)
            const controlMid = c.mapToItem(null, c.width / 2, 0).x
            compare(b.notchX, Math.max(controlMid - left, TooltipLayout.notchInset))
        }

        // While it shows, the bubble keeps to the control's frame when the control scrolls
        // under the resting pointer, or moves because the row above it grew.
        function test_bubble_follows_the_control_data() {
            return [{ tag: "scrolled", scroll: true }, { tag: "moved by the layout", scroll: false }]
        }

        function test_bubble_follows_the_control(data) {
            const list = createTemporaryObject(scrolledComponent, root)
            const c = list.control
            // Near the control's top edge, so the pointer is still on it once it has
            // scrolled up.
            mouseMove(c, c.width / 2, 10)
            tryCompare(c.tip.bubble, "opacity", 1)
            const b = c.tip.bubble
            const gapBelow = () => b.mapToItem(null, 0, 0).y - c.mapToItem(null, 0, c.height).y
            const leftOffset = () => b.mapToItem(null, 0, 0).x - c.mapToItem(null, 0, 0).x
            const before = c.mapToItem(null, 0, 0).y
            const offset = leftOffset()
            compare(gapBelow(), 1)
            if (data.scroll) {
                // A notch of the wheel over the control.
                mouseWheel(c, c.width / 2, 10, 0, -120)
                tryVerify(() => !list.moving && list.contentY > 0)
            } else {
                list.above.height = 60
            }
            tryVerify(() => c.mapToItem(null, 0, 0).y !== before)
            verify(c.tip.shown)
            tryCompare(c.tip.bubble, "y", b.parent.mapFromItem(c, 0, c.height + 1).y)
            compare(gapBelow(), 1)
            compare(leftOffset(), offset)
        }

        function test_hiding_the_control_removes_the_bubble_at_once() {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100, tipText: "Gone" })
            hoverAndWait(c, 0)
            tryCompare(c.tip.bubble, "opacity", 1)
            c.visible = false
            compare(c.tip.shown, false)
            compare(c.tip.bubble.opacity, 0)
            compare(c.tip.bubble.visible, false)
        }

        function test_bubble_takes_no_clicks() {
            const c = createTemporaryObject(controlComponent, root, { x: 100, y: 100, tipText: "Through me" })
            hoverAndWait(c, 0)
            tryCompare(c.tip.bubble, "opacity", 1)
            const b = c.tip.bubble
            const p = b.mapToItem(root, b.width / 2, b.height / 2)
            const before = below.clicks
            mouseClick(root, p.x, p.y)
            compare(below.clicks, before + 1)
        }
    }
}
