import QtQuick
import Kestro.Design
import Kestro.Ask
import Kestro.Pages.Layout

// One thing Quillo did: its status mark, its text, its time, and for a failed one the
// reason and a way to connect the connector again.
Column {
    id: row

    // {text, time, failed, reason, reconnect, detail}
    property var item

    signal reconnect(string connector)

    spacing: Tokens.scaled(2)

    Item {
        width: row.width
        height: Math.max(itemText.implicitHeight, mark.height)

        StatusMark {
            id: mark
            objectName: "statusMark"
            anchors.verticalCenter: parent.verticalCenter
            x: (PageLayout.listGlyphWidth - width) / 2
            failed: row.item.failed
            size: Tokens.scaled(14)
            readonly property color status: row.item.failed ? Tokens.Ink.danger : Tokens.Ink.accent
            markColor: status
            discColor: Qt.rgba(status.r, status.g, status.b, 0.2)
        }

        Text {
            id: itemText
            objectName: "itemText"
            x: PageLayout.listGlyphWidth + PageLayout.listGlyphGap
            width: Math.max(0, time.x - Tokens.scaled(8) - x)
            text: row.item.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Tokens.Typo.body
            color: Tokens.Ink.primary
        }

        DigitCells {
            id: time
            objectName: "time"
            anchors.baseline: itemText.baseline
            x: row.width - width
            text: row.item.time
            font: Tokens.Typo.caption
            color: Tokens.Ink.tertiary
        }
    }

    Row {
        objectName: "detail"
        visible: row.item.detail
        x: PageLayout.listGlyphWidth + PageLayout.listGlyphGap
        spacing: Tokens.scaled(8)

        Text {
            id: reason
            visible: row.item.reason.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: row.item.reason
            textFormat: Text.PlainText
            maximumLineCount: 1
            font: Tokens.Typo.callout
            color: Tokens.Ink.secondary
        }
        KButton {
            objectName: "reconnect"
            visible: row.item.reconnect.length > 0
            anchors.verticalCenter: parent.verticalCenter
            kind: KButtonStyle.Link
            size: KButtonStyle.Small
            text: "Reconnect"
            onClicked: row.reconnect(row.item.reconnect)
        }
    }
}
