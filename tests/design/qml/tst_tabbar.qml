import QtQuick
import QtTest
import Kestro.Design

Item {
    id: root
    width: 600
    height: 300

    Component {
        id: barComponent
        TabBar {
            x: 40
            y: 40
            items: [
                { id: "summary", title: "Summary" },
                { id: "transcript", title: "Transcript" },
                { id: "notes", title: "Notes", disabledHint: "Notes open once the meeting starts" }
            ]
            selection: "summary"
        }
    }

    // A page that owns the selection, as callers do: the bar reads it through a binding and
    // the page writes it back when the bar reports a click.
    Component {
        id: pageComponent
        Item {
            id: page
            property var tab: "summary"
            property bool follows: true
            readonly property alias bar: pageBar
            TabBar {
                id: pageBar
                x: 40
                y: 40
                items: [
                    { id: "summary", title: "Summary" },
                    { id: "transcript", title: "Transcript" },
                    { id: "notes", title: "Notes", disabledHint: "Notes open once the meeting starts" }
                ]
                selection: page.tab
                onSelectionSet: (id) => {
                    if (page.follows)
                        page.tab = id
                }
            }
        }
    }

    SignalSpy {
        id: spy
        signalName: "selectionSet"
    }

    TestCase {
        name: "TabBar"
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

        function tab(bar, i) { return findChild(bar, "tab-" + i) }
        function fill(t) { return t.children[0].color }
        function label(t) { return t.children[1] }

        function cleanup() {
            spy.clear()
            mouseMove(root, 599, 299)
        }

        function test_heights() {
            const bar = createTemporaryObject(barComponent, root)
            compare(bar.height, 30)
            compare(tab(bar, 0).height, 26)
            compare(tab(bar, 0).width, label(tab(bar, 0)).implicitWidth + 2 * 18)
            compare(label(tab(bar, 0)).font.pixelSize, 14)
            compare(label(tab(bar, 0)).font.weight, Font.Medium)
            const empty = createTemporaryObject(barComponent, root, { items: [] })
            compare(empty.height, 4)
            compare(empty.width, 4)
        }

        function test_click_selects_and_reselects() {
            const page = createTemporaryObject(pageComponent, root)
            const bar = page.bar
            spy.target = bar
            mouseClick(tab(bar, 1))
            compare(page.tab, "transcript")
            compare(bar.selection, "transcript")
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "transcript")
            verify(tab(bar, 1).selected)
            verify(!tab(bar, 0).selected)
            // Clicking the selected tab writes the same id again.
            mouseClick(tab(bar, 1))
            compare(spy.count, 2)
            compare(spy.signalArguments[1][0], "transcript")
        }

        // The page stays the owner: after clicks the bar still follows what the page selects.
        function test_bound_selection_follows_the_page_after_a_click() {
            const page = createTemporaryObject(pageComponent, root)
            const bar = page.bar
            mouseClick(tab(bar, 1))
            compare(page.tab, "transcript")
            page.tab = "summary"
            compare(bar.selection, "summary")
            verify(tab(bar, 0).selected)
            verify(!tab(bar, 1).selected)
            mouseClick(tab(bar, 1))
            mouseClick(tab(bar, 0))
            page.tab = "notes"
            compare(bar.selection, "notes")
            verify(tab(bar, 2).selected)
        }

        // A click only asks: a page that keeps its selection keeps the bar where it was.
        function test_click_leaves_the_selection_to_the_page() {
            const page = createTemporaryObject(pageComponent, root, { follows: false })
            const bar = page.bar
            spy.target = bar
            mouseClick(tab(bar, 1))
            compare(spy.count, 1)
            compare(bar.selection, "summary")
            verify(tab(bar, 0).selected)
            verify(!tab(bar, 1).selected)
            page.tab = "transcript"
            verify(tab(bar, 1).selected)
        }

        function test_disabled_tab_cannot_be_chosen_and_shows_its_hint() {
            const bar = createTemporaryObject(barComponent, root)
            spy.target = bar
            const notes = tab(bar, 2)
            mouseClick(notes)
            compare(bar.selection, "summary")
            compare(spy.count, 0)
            compareColor(label(notes).color, Tokens.Ink.disabled)
            const tip = notes.children[notes.children.length - 1]
            mouseMove(notes, notes.width / 2, notes.height / 2)
            tryCompare(tip, "shown", true, 800)
            compare(tip.bubble.text, "Notes open once the meeting starts")
        }

        function test_enabled_tab_has_no_tooltip() {
            const bar = createTemporaryObject(barComponent, root)
            const t = tab(bar, 0)
            const tip = t.children[t.children.length - 1]
            mouseMove(t, t.width / 2, t.height / 2)
            wait(600)
            verify(!tip.shown)
        }

        function test_fills_data() {
            return [
                { tag: "rest", index: 1, selection: "summary", hover: false, fill: Qt.rgba(0, 0, 0, 0), text: Tokens.Ink.secondary },
                { tag: "hovered", index: 1, selection: "summary", hover: true, fill: Tokens.Fill.hover, text: Tokens.Ink.secondary },
                { tag: "selected", index: 0, selection: "summary", hover: false, fill: Tokens.Fill.button, text: Tokens.Ink.primary },
                { tag: "selected hovered", index: 0, selection: "summary", hover: true, fill: Tokens.Fill.button, text: Tokens.Ink.primary },
                { tag: "disabled hovered", index: 2, selection: "summary", hover: true, fill: Qt.rgba(0, 0, 0, 0), text: Tokens.Ink.disabled },
                { tag: "disabled selected", index: 2, selection: "notes", hover: false, fill: Tokens.Fill.button, text: Tokens.Ink.disabled }
            ]
        }

        function test_fills(data) {
            const bar = createTemporaryObject(barComponent, root, { selection: data.selection })
            const t = tab(bar, data.index)
            if (data.hover) {
                mouseMove(t, t.width / 2, t.height / 2)
                tryCompare(t, "hovering", true)
            }
            compareColor(fill(t), data.fill)
            compareColor(label(t).color, data.text)
        }

        function test_unknown_selection_selects_nothing() {
            const bar = createTemporaryObject(barComponent, root, { selection: "missing" })
            for (let i = 0; i < 3; ++i)
                verify(!tab(bar, i).selected)
        }

        function test_long_title_truncates() {
            const bar = createTemporaryObject(barComponent, root, {
                items: [{ id: 1, title: "A very long tab title that cannot fit" }, { id: 2, title: "Short" }],
                selection: 1
            })
            bar.width = 160
            const t = tab(bar, 0)
            verify(label(t).truncated)
            compare(label(t).lineCount, 1)
            verify(t.width + tab(bar, 1).width + 2 + 4 <= 160.5)
        }
    }
}
