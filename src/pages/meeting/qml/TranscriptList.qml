import QtQuick
import QtQuick.Controls
import Kestro.Design
import Kestro.Pages.Meeting

// The transcript, one row per line keyed by its id. Hits are character formats over the
// plain text; the row of the current hit is tinted and scrolled to the centre in 0.2 s,
// and a jump's line is centred at once and tinted for a moment.
Item {
    id: list

    property MeetingPage page
    property real bottomInset: 0

    Text {
        objectName: "noLines"
        visible: list.page !== null && !list.page.hasLines
        x: list.page ? list.page.column.x : 0
        y: Tokens.scaled(28) - Tokens.scaled(2) - Tokens.scaled(6)
        text: "Nothing was said in this meeting."
        textFormat: Text.PlainText
        font: Tokens.Typo.body
        color: Tokens.Ink.secondary
    }

    ListView {
        id: view
        objectName: "transcriptList"
        anchors.fill: parent
        visible: list.page !== null && list.page.hasLines
        model: list.page ? list.page.lines : []
        spacing: Tokens.scaled(4)
        topMargin: Tokens.scaled(28) - Tokens.scaled(2) - Tokens.scaled(6)
        bottomMargin: list.bottomInset + Tokens.scaled(24)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        NumberAnimation {
            id: scrollAnimation
            target: view
            property: "contentY"
            duration: 200
            easing.type: Easing.OutQuad
        }

        delegate: Item {
            id: row
            required property var modelData
            required property int index
            // Read again whenever the hits or the current one change.
            readonly property var marks: {
                if (!list.page)
                    return []
                void list.page.current
                void list.page.total
                void list.page.query
                return list.page.highlights(modelData.id, modelData.text)
            }
            readonly property bool tinted: {
                for (const mark of marks) {
                    if (mark.current)
                        return true
                }
                return list.page !== null && list.page.tintedLine === modelData.id
            }
            readonly property real inset: Tokens.scaled(8)

            width: view.width
            height: lineRow.implicitHeight + 2 * Tokens.scaled(6) + 2 * Tokens.scaled(2)

            // The tint reaches past the column into the margin on both sides.
            Rectangle {
                objectName: "rowTint"
                x: list.page.column.x - row.inset
                y: Tokens.scaled(2)
                width: list.page.column.width + 2 * row.inset
                height: parent.height - 2 * Tokens.scaled(2)
                radius: Tokens.scaled(8)
                color: row.tinted ? Tokens.Fill.hover : "transparent"
                Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.OutQuad } }
            }

            Row {
                id: lineRow
                x: list.page.column.x
                y: Tokens.scaled(2) + Tokens.scaled(6)
                spacing: Tokens.scaled(14)

                Item {
                    width: Math.max(reserve.implicitWidth, time.implicitWidth)
                    height: time.implicitHeight
                    anchors.baseline: lineText.baseline
                    baselineOffset: time.baselineOffset

                    // Reserves the width of a two-digit clock time.
                    Text {
                        id: reserve
                        visible: false
                        text: "00:00"
                        font: Tokens.Typo.caption
                    }
                    Text {
                        id: time
                        text: row.modelData.time
                        textFormat: Text.PlainText
                        font: Tokens.Typo.caption
                        color: list.page.total > 0 ? Tokens.Ink.tertiary : Tokens.Ink.secondary
                    }
                }

                TextEdit {
                    id: lineText
                    objectName: "lineText"
                    width: list.page.column.width - Tokens.scaled(14) - Math.max(reserve.implicitWidth, time.implicitWidth)
                    text: row.modelData.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Tokens.Typo.body
                    color: Tokens.Ink.primary

                    TextMarks {
                        document: lineText.textDocument
                        marks: row.marks
                    }
                }
            }
        }
    }

    Connections {
        target: list.page
        function onCurrentChanged() { list.centreCurrent() }
        function onMatchesChanged() { list.centreCurrent() }
        function onScrollToLine(line) { centreLater.line = line; centreLater.restart() }
    }

    function indexOfLine(line) {
        const rows = page.lines
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].id === line)
                return i
        }
        return -1
    }

    // The current hit's row slides to the centre. The hit the tab comes back with (the
    // page works the hits out again then) stays where the presenter left the list.
    function centreCurrent() {
        if (!visible || !page || page.current < 0 || page.current >= page.total)
            return
        const index = indexOfLine(page.currentLine())
        if (index < 0)
            return
        scrollAnimation.stop()
        const from = view.contentY
        view.positionViewAtIndex(index, ListView.Center)
        const to = view.contentY
        if (from === to)
            return
        view.contentY = from
        scrollAnimation.from = from
        scrollAnimation.to = to
        scrollAnimation.start()
    }

    // A jump's row is centred at once.
    function centreLine(line) {
        const index = indexOfLine(line)
        if (index < 0)
            return
        scrollAnimation.stop()
        view.positionViewAtIndex(index, ListView.Center)
    }

    // The list lays the new rows out first; the line is centred on the next turn.
    Timer {
        id: centreLater
        property int line: -1
        interval: 0
        onTriggered: list.centreLine(line)
    }
}
