import QtQuick
import QtTest
import Kestro.Design

Item {
    id: root
    width: 600
    height: 400

    Component {
        id: buttonComponent
        KButton { text: "Connect" }
    }

    Component {
        id: disabledParent
        Item {
            property alias button: inner
            enabled: false
            width: 200
            height: 60
            KButton { id: inner; kind: KButtonStyle.Primary; text: "Connect" }
        }
    }

    TestCase {
        name: "KButton"
        when: windowShown

        // A binding or polish loop is a defect even when the values come out right.
        function init() {
            failOnWarning(/./)
        }

        // Text and shape items keep 8-bit channels while tokens keep 16, so colours are
        // compared as the #AARRGGBB that is drawn.
        function compareColor(actual, expected) {
            compare(String(actual), String(expected))
        }

        function surface(button) { return findChild(button.face, "surface") }

        function test_metrics_data() {
            return [
                { tag: "small", size: KButtonStyle.Small, height: 24, padding: 12, pixels: 13, weight: Font.Normal, radius: 7 },
                { tag: "regular", size: KButtonStyle.Regular, height: 29, padding: 14, pixels: 15, weight: Font.Normal, radius: 8 },
                { tag: "pill", size: KButtonStyle.Pill, height: 30, padding: 13, pixels: 14, weight: Font.Medium, radius: 15 },
                { tag: "large", size: KButtonStyle.Large, height: 35, padding: 18, pixels: 15, weight: Font.Medium, radius: 9 }
            ]
        }

        function test_metrics(data) {
            const b = createTemporaryObject(buttonComponent, root, { kind: KButtonStyle.Secondary, size: data.size })
            compare(b.height, data.height)
            compare(b.face.padding, data.padding)
            compare(b.width, b.face.label.implicitWidth + 2 * data.padding)
            compare(b.face.label.font.pixelSize, data.pixels)
            compare(b.face.label.font.weight, data.weight)
            compare(b.face.label.font.family, "Inter")
            compare(surface(b).radius, data.radius)
        }

        function test_link_hugs_its_label() {
            const b = createTemporaryObject(buttonComponent, root, { kind: KButtonStyle.Link, size: KButtonStyle.Regular })
            compare(b.face.padding, 0)
            compare(b.width, b.face.label.implicitWidth)
            compare(b.height, b.face.label.implicitHeight)
            compareColor(surface(b).color, Qt.rgba(0, 0, 0, 0))
            compareColor(b.face.label.color, Tokens.Ink.accent)
            mousePress(b)
            compare(b.face.opacity, 0.8)
            mouseRelease(b)
            compare(b.face.opacity, 1)
        }

        function test_primary_hover_and_press() {
            const b = createTemporaryObject(buttonComponent, root, { kind: KButtonStyle.Primary, x: 50, y: 50 })
            compareColor(surface(b).color, Tokens.Ink.accent)
            compareColor(surface(b).shadowColor, Qt.rgba(0, 0, 0, 0.25))
            mouseMove(b, b.width / 2, b.height / 2)
            tryCompare(b, "hovered", true)
            compareColor(surface(b).color, Color.withOpacity(Tokens.Ink.accent, 0.9))
            compareColor(b.face.label.color, Tokens.Ink.bright)
            mousePress(b)
            // The whole face, label, fill and shadow, dims together.
            compare(b.face.opacity, 0.8)
            mouseRelease(b)
            compare(b.face.opacity, 1)
            mouseMove(root, 1, 1)
            tryCompare(b, "hovered", false)
            compareColor(surface(b).color, Tokens.Ink.accent)
        }

        function test_disabled_looks_data() {
            return [
                { tag: "primary", kind: KButtonStyle.Primary, label: Tokens.Ink.tertiary, face: Tokens.Fill.control },
                { tag: "secondary", kind: KButtonStyle.Secondary, label: Tokens.Ink.disabled, face: Tokens.Fill.button },
                { tag: "destructive", kind: KButtonStyle.Destructive, label: Tokens.Ink.disabled, face: Tokens.Fill.button },
                { tag: "link", kind: KButtonStyle.Link, label: Tokens.Ink.tertiary, face: Qt.rgba(0, 0, 0, 0) }
            ]
        }

        function test_disabled_looks(data) {
            const b = createTemporaryObject(buttonComponent, root, { kind: data.kind, enabled: false, x: 50, y: 50 })
            let clicks = 0
            b.clicked.connect(() => ++clicks)
            compareColor(b.face.label.color, data.label)
            compareColor(surface(b).color, data.face)
            compare(surface(b).shadowColor.a, 0)
            // Hovering a disabled button changes nothing.
            mouseMove(b, b.width / 2, b.height / 2)
            wait(20)
            compareColor(surface(b).color, data.face)
            mouseClick(b)
            compare(clicks, 0)
        }

        function test_disabled_through_an_ancestor() {
            const holder = createTemporaryObject(disabledParent, root)
            compareColor(holder.button.face.label.color, Tokens.Ink.tertiary)
            compareColor(surface(holder.button).color, Tokens.Fill.control)
        }

        function test_destructive_and_secondary_hover() {
            for (const kind of [KButtonStyle.Secondary, KButtonStyle.Destructive]) {
                const b = createTemporaryObject(buttonComponent, root, { kind: kind, x: 50, y: 50 })
                compareColor(surface(b).color, Tokens.Fill.button)
                mouseMove(b, b.width / 2, b.height / 2)
                tryCompare(b, "hovered", true)
                compareColor(surface(b).color, Qt.rgba(1, 1, 1, 0.24))
                compareColor(b.face.label.color, kind === KButtonStyle.Destructive ? Tokens.Ink.danger : Tokens.Ink.primary)
                b.destroy()
                mouseMove(root, 1, 1)
            }
        }

        function test_clicks_land_on_the_rounded_face_only() {
            const b = createTemporaryObject(buttonComponent, root, { kind: KButtonStyle.Primary, size: KButtonStyle.Pill, x: 50, y: 50 })
            let clicks = 0
            b.clicked.connect(() => ++clicks)
            mouseClick(b, b.width / 2, b.height / 2)
            compare(clicks, 1)
            // The corner of the bounding box lies outside the capsule.
            mouseClick(b, 1, 1)
            compare(clicks, 1)
            // The padding is part of the face.
            mouseClick(b, 15, b.height / 2)
            compare(clicks, 2)
        }

        // Focus from the keyboard draws the ring; a click or a focus the app gives draws
        // none. Return, Enter and Space press the focused button.
        function test_keyboard_focus_ring_and_keys_data() {
            return [
                { tag: "Tab", reason: Qt.TabFocusReason, ring: true },
                { tag: "Shift+Tab", reason: Qt.BacktabFocusReason, ring: true },
                { tag: "given by the app", reason: Qt.OtherFocusReason, ring: false },
                { tag: "a click", reason: Qt.MouseFocusReason, ring: false }
            ]
        }

        function test_keyboard_focus_ring_and_keys(data) {
            const b = createTemporaryObject(buttonComponent, root, { kind: KButtonStyle.Destructive, x: 50, y: 50 })
            const ring = findChild(b, "focusRing")
            verify(ring)
            verify(!ring.visible)
            let clicks = 0
            b.clicked.connect(() => ++clicks)
            b.forceActiveFocus(data.reason)
            verify(b.activeFocus)
            compare(ring.visible, data.ring)
            if (data.ring) {
                // Just outside the face, in the token's colour and width.
                compareColor(ring.borderColor, Tokens.Stroke.focus)
                compare(ring.borderWidth, Tokens.Stroke.focusWidth)
                const outset = Tokens.Stroke.focusGap + Tokens.Stroke.focusWidth
                compare(ring.mapToItem(b, 0, 0), Qt.point(-outset, -outset))
                compare(ring.width, b.width + 2 * outset)
                compare(ring.height, b.height + 2 * outset)
            }
            keyClick(Qt.Key_Return)
            compare(clicks, 1)
            keyClick(Qt.Key_Enter)
            compare(clicks, 2)
            keyClick(Qt.Key_Space)
            compare(clicks, 3)
            b.focus = false
            verify(!ring.visible)
        }

        function test_return_leaves_an_unfocused_button_alone() {
            const b = createTemporaryObject(buttonComponent, root, { x: 50, y: 50 })
            let clicks = 0
            b.clicked.connect(() => ++clicks)
            keyClick(Qt.Key_Return)
            compare(clicks, 0)
        }

        function test_long_label_truncates_on_one_line() {
            const b = createTemporaryObject(buttonComponent, root, { text: "A label far too long for the little space it gets here" })
            b.width = 120
            verify(b.face.label.truncated)
            compare(b.face.label.lineCount, 1)
            compare(b.height, 29)
        }
    }
}
