import QtQuick
import QtTest
import Kestro.Design

Item {
    id: root
    width: 800
    height: 600

    Component { id: badgeComponent; Badge { } }
    Component { id: brandComponent; BrandLogo { } }
    Component { id: tileComponent; LogoTile { } }
    Component { id: fishComponent; FishLogo { } }
    Component {
        id: cardComponent
        BentoCard {
            width: 300
            height: 200
            Text { objectName: "first"; text: "Slack" }
            Text { text: "Post to channels" }
        }
    }
    Component { id: fadeComponent; DockFade { x: 0; y: 300; width: 400; height: 60 } }
    Component {
        id: searchComponent
        SearchField {
            id: field
            property string pageText: "start"
            width: 300
            placeholder: "Search"
            text: pageText
            onTextChanged: pageText = text
        }
    }
    Component { id: labelComponent; SectionLabel { text: "Label" } }
    Component { id: shapeComponent; ContinuousRect { x: 500; y: 400; width: 60; height: 40; radius: 6 } }
    Component { id: ruleComponent; Item { width: 300; height: 10; property alias rule: r; Rule { id: r } } }
    Component { id: headerComponent; PageHeader { width: 800 } }
    Component {
        id: groupComponent
        RowGroup {
            property alias repeater: rep
            property int rowCount: 3
            width: 400
            Repeater {
                id: rep
                model: rowCount
                SettingRow { title: "Row " + index }
            }
        }
    }
    Component {
        id: rowComponent
        SettingRow {
            width: 400
            title: "Call audio"
            Rectangle { objectName: "control"; width: 40; height: 22 }
        }
    }

    MouseArea {
        id: under
        x: 0
        y: 250
        width: 400
        height: 50
        property int clicks: 0
        onClicked: ++clicks
    }

    TestCase {
        name: "Pieces"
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

        // A clear shape stays out of the scene; a colour shows at once, and clearing it
        // takes away what was drawn.
        function test_a_shape_shows_only_what_it_draws() {
            const shape = createTemporaryObject(shapeComponent, root)
            const centre = function() { return grabImage(root).pixel(530, 420) }
            const ground = centre()
            verify(!Qt.colorEqual(ground, "#ff0000"))
            shape.color = "#ff0000"
            tryVerify(function() { return Qt.colorEqual(centre(), "#ff0000") })
            shape.color = "transparent"
            tryVerify(function() { return Qt.colorEqual(centre(), ground) })
            shape.borderColor = "#0000ff"
            shape.borderWidth = 4
            tryVerify(function() { return Qt.colorEqual(grabImage(root).pixel(501, 420), "#0000ff") })
            compare(String(centre()), String(ground))
            // Hidden, by itself or with its parent, and shown again.
            shape.color = "#ff0000"
            tryVerify(function() { return Qt.colorEqual(centre(), "#ff0000") })
            shape.visible = false
            tryVerify(function() { return Qt.colorEqual(centre(), ground) })
            shape.visible = true
            tryVerify(function() { return Qt.colorEqual(centre(), "#ff0000") })
            root.visible = false
            root.visible = true
            tryVerify(function() { return Qt.colorEqual(centre(), "#ff0000") })
        }

        function test_badges_data() {
            return [
                { tag: "connected", kind: Badge.Connected, text: "Connected", fg: Tokens.Ink.success, bg: Color.withOpacity(Tokens.Ink.success, 0.18), pixels: 13, lead: 7, trail: 9, vpad: 3 },
                { tag: "expired", kind: Badge.Expired, text: "Sign-in expired", fg: Tokens.Ink.warning, bg: Color.withOpacity(Tokens.Ink.warning, 0.22), pixels: 13, lead: 7, trail: 9, vpad: 3 },
                { tag: "signingIn", kind: Badge.SigningIn, text: "Signing in\u2026", fg: Qt.rgba(1, 1, 1, 0.7), bg: Tokens.Fill.selected, pixels: 13, lead: 7, trail: 9, vpad: 3 },
                { tag: "allowed", kind: Badge.Allowed, text: "Allowed", fg: Tokens.Ink.success, bg: Color.withOpacity(Tokens.Ink.success, 0.18), pixels: 14, lead: 11, trail: 11, vpad: 4 },
                { tag: "live", kind: Badge.Live, text: "LIVE", fg: Tokens.Ink.danger, bg: Color.withOpacity(Tokens.Ink.danger, 0.16), pixels: 11, lead: 6, trail: 6, vpad: 2 }
            ]
        }

        function test_badges(data) {
            const b = createTemporaryObject(badgeComponent, root, { kind: data.kind })
            const text = findChild(b, "text")
            compare(text.text, data.text)
            compareColor(text.color, data.fg)
            compare(text.font.pixelSize, data.pixels)
            compareColor(b.background, data.bg)
            compare(b.leadingPadding, data.lead)
            compare(b.trailingPadding, data.trail)
            compare(b.verticalPadding, data.vpad)
            compare(b.width, b.implicitWidth)
        }

        function test_badge_marks() {
            const connected = createTemporaryObject(badgeComponent, root, { kind: Badge.Connected })
            const symbol = findChild(connected, "symbol")
            verify(symbol.visible)
            compare(symbol.name, "checkmark.circle.fill")
            compare(symbol.size, 12)
            const expired = createTemporaryObject(badgeComponent, root, { kind: Badge.Expired })
            compare(findChild(expired, "symbol").name, "exclamationmark.triangle.fill")
            const signing = createTemporaryObject(badgeComponent, root, { kind: Badge.SigningIn })
            compare(findChild(signing, "spinnerFrame").width, 13)
            compare(findChild(signing, "spinner").scale, 0.8 * 1.1)
            verify(!findChild(signing, "symbol").visible)
            const allowed = createTemporaryObject(badgeComponent, root, { kind: Badge.Allowed })
            compare(findChild(allowed, "dot").width, 7)
            const live = createTemporaryObject(badgeComponent, root, { kind: Badge.Live })
            compare(findChild(live, "text").font.letterSpacing, 0.5)
            compare(findChild(live, "text").font.weight, Font.Bold)
        }

        function test_badge_keeps_its_width_in_a_narrow_container() {
            const b = createTemporaryObject(badgeComponent, root, { kind: Badge.Expired })
            const natural = b.implicitWidth
            b.parent = createTemporaryQmlObject("import QtQuick; Item { width: 20; height: 10 }", root)
            compare(b.width, natural)
            verify(natural > 20)
        }

        function test_brand_logo_image_and_fallback() {
            const withImage = createTemporaryObject(brandComponent, root, { asset: "LogoSlack" })
            compare(withImage.width, 20)
            verify(findChild(withImage, "image").visible)
            verify(!findChild(withImage, "fallback").visible)
            tryCompare(findChild(withImage, "image"), "status", Image.Ready)

            const missing = createTemporaryObject(brandComponent, root, { asset: "LogoZoom" })
            const fallback = findChild(missing, "fallback")
            verify(fallback.visible)
            verify(!findChild(missing, "image").visible)
            compare(fallback.name, "app")
            compare(fallback.size, 16)
            compareColor(fallback.color, Tokens.Ink.primary)

            const empty = createTemporaryObject(brandComponent, root, { asset: "", fallback: "square.dashed", size: 24 })
            compare(empty.width, 26)
            compare(findChild(empty, "fallback").name, "square.dashed")
        }

        function test_logo_tile_data() {
            return [{ tag: "default", size: 32, side: 35, radius: 8.75 }, { tag: "24", size: 24, side: 26, radius: 6.5 }]
        }

        function test_logo_tile(data) {
            const t = createTemporaryObject(tileComponent, root, { size: data.size })
            compare(t.width, data.side)
            compare(t.height, data.side)
            compare(t.cornerRadius, data.radius)
        }

        function test_fish_logo() {
            const f = createTemporaryObject(fishComponent, root)
            compare(f.width, 15)
            compare(f.lineWidth, 15 / 11)
            const small = createTemporaryObject(fishComponent, root, { size: 12 })
            compare(small.width, 13)
            compare(small.lineWidth, 1.2)
        }

        function test_bento_card_data() {
            return [
                { tag: "connected", style: BentoStyle.Connected, fill: Tokens.Fill.card, border: Tokens.Stroke.card, opacity: 1, dashed: false },
                { tag: "available", style: BentoStyle.Available, fill: Tokens.Fill.card, border: Tokens.Stroke.card, opacity: 1, dashed: false },
                { tag: "custom", style: BentoStyle.Custom, fill: Qt.rgba(0, 0, 0, 0), border: Tokens.Stroke.strong, opacity: 1, dashed: true },
                { tag: "planned", style: BentoStyle.Planned, fill: Tokens.Fill.card, border: Tokens.Stroke.card, opacity: 0.6, dashed: false },
                { tag: "expired", style: BentoStyle.Expired, fill: Color.withOpacity(Tokens.Ink.warning, 0.07), border: Color.withOpacity(Tokens.Ink.warning, 0.35), opacity: 1, dashed: false }
            ]
        }

        function test_bento_card(data) {
            const c = createTemporaryObject(cardComponent, root, { style: data.style })
            const panel = findChild(c, "panel")
            compareColor(panel.color, data.fill)
            compareColor(panel.borderColor, data.border)
            compare(panel.borderWidth, 1)
            compare(panel.radius, 11)
            compare(c.opacity, data.opacity)
            compare(panel.dashPattern.length, data.dashed ? 2 : 0)
            if (data.dashed) {
                compare(panel.dashPattern[0], 4)
                compare(panel.dashPattern[1], 3)
            }
            // The panel fills the whole offer; the content sits at the top leading corner.
            compare(panel.width, 300)
            compare(panel.height, 200)
            const first = findChild(c, "first")
            const p = first.mapToItem(c, 0, 0)
            compare(p.x, 15)
            compare(p.y, 15)
        }

        function test_dock_fade() {
            const solid = createTemporaryObject(fadeComponent, root, { solid: true })
            verify(!findChild(solid, "fade").visible)
            const faded = createTemporaryObject(fadeComponent, root, { solid: false })
            const band = findChild(faded, "fade")
            verify(band.visible)
            compare(band.height, 40)
            compare(band.y, -40)
            compare(band.width, 400)
            // Content under the fade still takes clicks.
            const before = under.clicks
            mouseClick(root, 200, 280)
            compare(under.clicks, before + 1)
        }

        function test_search_field() {
            const f = createTemporaryObject(searchComponent, root, { pageText: "" })
            compare(f.height, 35)
            const placeholder = findChild(f, "placeholder")
            const clear = findChild(f, "clearButton")
            compare(placeholder.font.pixelSize, 15)
            compare(f.input.font.pixelSize, 15)
            verify(placeholder.visible)
            verify(!clear.visible)
            f.input.forceActiveFocus()
            keyClick(Qt.Key_R)
            compare(f.pageText, "r")
            verify(!placeholder.visible)
            verify(clear.visible)
            mouseClick(clear)
            compare(f.pageText, "")
            compare(f.text, "")
            verify(placeholder.visible)
            verify(!clear.visible)
            // The page's string still drives the field after a clear.
            f.pageText = "again"
            compare(f.text, "again")
            // Blanks are text: no placeholder, a clear button.
            f.pageText = "  "
            verify(!placeholder.visible)
            verify(clear.visible)
        }

        function test_search_field_sizes() {
            const f = createTemporaryObject(searchComponent, root, { designHeight: 26, fontSize: 12 })
            compare(f.height, 29)
            compare(f.input.font.pixelSize, 13)
        }

        function test_section_label() {
            const g = createTemporaryObject(labelComponent, root, { group: true })
            const n = createTemporaryObject(labelComponent, root, { group: false })
            compare(g.font.pixelSize, 12)
            compare(g.font.weight, Font.DemiBold)
            compare(n.font.pixelSize, 13)
            compare(n.font.weight, Font.Medium)
            compareColor(g.color, n.color)
            compareColor(g.color, Tokens.Ink.secondary)
        }

        function test_rule() {
            const holder = createTemporaryObject(ruleComponent, root)
            compare(holder.rule.height, 1)
            compare(holder.rule.width, 300)
            compareColor(holder.rule.color, Tokens.Stroke.hairline)
        }

        function test_page_header_margins() {
            const h = createTemporaryObject(headerComponent, root, { title: "Connectors" })
            const title = findChild(h, "title")
            compare(title.mapToItem(h, 0, 0).x, 35)
            compare(title.mapToItem(h, 0, 0).y, 24)
            compare(title.width, 800 - 35 - 26)
            compare(title.font.pixelSize, 20)
            compare(h.height, 24 + title.height + 20)
            verify(!findChild(h, "detail").visible)
        }

        function test_page_header_column() {
            const h = createTemporaryObject(headerComponent, root, { title: "Settings", column: { x: 40, width: 600 } })
            const title = findChild(h, "title")
            compare(title.mapToItem(h, 0, 0).x, 40)
            compare(title.width, 600)
        }

        function test_page_header_truncates_title_and_wraps_detail() {
            const longText = "A header much longer than the narrow page it is placed on, which cannot hold it on one line"
            const h = createTemporaryObject(headerComponent, root, { width: 300, title: longText, detail: longText })
            const title = findChild(h, "title")
            const detail = findChild(h, "detail")
            verify(title.truncated)
            compare(title.lineCount, 1)
            verify(detail.visible)
            verify(detail.lineCount > 1)
            compareColor(detail.color, Tokens.Ink.secondary)
            // Layouts settle on the next polish.
            tryVerify(() => h.height === 24 + title.height + 3 + detail.height + 20)
        }

        function test_row_group_dividers_data() {
            return [{ tag: "none", rows: 0, dividers: 0 }, { tag: "one", rows: 1, dividers: 0 },
                    { tag: "three", rows: 3, dividers: 2 }]
        }

        function test_row_group_dividers(data) {
            const g = createTemporaryObject(groupComponent, root, { rowCount: data.rows })
            compare(g.dividerCount, data.dividers)
            if (data.rows === 3) {
                const first = g.repeater.itemAt(0)
                const second = g.repeater.itemAt(1)
                compare(first.height, 51)
                compare(second.y, 52)
                compare(g.height, 3 * 51 + 2)
                const rules = []
                for (let i = 0; i < g.children.length; ++i)
                    if (g.children[i].objectName === "divider")
                        rules.push(g.children[i])
                compare(rules.length, 2)
                compare(rules[0].y, 51)
                compare(rules[1].y, 103)
                compare(rules[0].width, 400)
            }
        }

        function test_setting_row() {
            const r = createTemporaryObject(rowComponent, root)
            compare(r.height, 51)
            const control = findChild(r, "control")
            compare(control.width, 40)
            const p = control.mapToItem(r, 0, 0)
            compare(p.x + control.width, 400 - 15)
            // Centred, give or take the half point a layout rounds away.
            verify(Math.abs(p.y + control.height / 2 - r.height / 2) <= 0.5)
            const title = findChild(r, "title")
            compare(title.mapToItem(r, 0, 0).x, 15)

            r.detail = "A long detail that wraps onto several lines because the row is only four hundred points wide, and then some more words."
            const detail = findChild(r, "detail")
            tryVerify(() => detail.lineCount > 1)
            tryVerify(() => r.height > 51 && r.height >= detail.height + title.height + 2 * 11)
            compare(control.width, 40)
            tryVerify(() => Math.abs(control.mapToItem(r, 0, 0).y + control.height / 2 - r.height / 2) <= 0.5)
        }
    }
}
