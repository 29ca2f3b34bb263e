import QtQuick
import QtQuick.Controls
import Kestro.Design
import Kestro.Pages.Meeting

// The transcript, one row per line keyed by its id; the row of the current hit is tinted
// and scrolled to the centre.
Item {
    id: list

    property MeetingPage page

    Text {
        visible: list.page !== null && !list.page.hasLines
        x: list.page ? list.page.column.x : 0
        y: Tokens.scaled(22)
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
        topMargin: Tokens.scaled(22)
        bottomMargin: Tokens.scaled(24)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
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
                if (list.page && list.page.tintedLine === modelData.id)
                    return true
                for (const mark of marks) {
                    if (mark.current)
                        return true
                }
                return false
            }

            x: list.page.column.x
            width: list.page.column.width
            height: lineRow.implicitHeight + 2 * Tokens.scaled(6)
            radius: Tokens.scaled(8)
            color: tinted ? Tokens.Fill.hover : "transparent"

            Row {
                id: lineRow
                x: Tokens.scaled(8)
                y: Tokens.scaled(6)
                spacing: Tokens.scaled(14)

                Text {
                    text: modelData.time
                    textFormat: Text.PlainText
                    font: Tokens.Typo.caption
                    color: list.page.total > 0 ? Tokens.Ink.tertiary : Tokens.Ink.secondary
                }

                TextEdit {
                    width: list.page.column.width - 2 * Tokens.scaled(8) - Tokens.scaled(14) - Tokens.scaled(40)
                    text: modelData.text
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font: Tokens.Typo.body
                    color: Tokens.Ink.primary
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

    function centreCurrent() {
        if (!page || page.current < 0 || page.current >= page.total)
            return
        centreLine(page.currentLine())
    }

    function centreLine(line) {
        const rows = page.lines
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].id === line) {
                view.positionViewAtIndex(i, ListView.Center)
                return
            }
        }
    }

    // The list lays the new rows out first; the line is centred on the next turn.
    Timer {
        id: centreLater
        property int line: -1
        interval: 0
        onTriggered: list.centreLine(line)
    }
}
