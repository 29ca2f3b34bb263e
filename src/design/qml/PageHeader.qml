import QtQuick
import Kestro.Design
import QtQuick.Layouts

// A page's title block with its margins. `column` ({ x, width } in points, used as they
// are) puts it in a content column instead of inside the page margins. The shared top
// inset is Tokens.Page.headerTop.
Item {
    id: header

    property string title
    property var detail: undefined
    property var column: undefined

    readonly property bool hasDetail: detail !== undefined && detail !== null
    readonly property bool hasColumn: column !== undefined && column !== null
    readonly property real blockX: hasColumn ? column.x : Tokens.Page.leading
    readonly property real blockWidth: Math.max(0, hasColumn ? column.width
                                                    : width - Tokens.Page.leading - Tokens.Page.trailing)

    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: (hasColumn ? column.x + column.width
                              : Tokens.Page.leading + block.implicitWidth + Tokens.Page.trailing)
    implicitHeight: Tokens.Page.headerTop + block.implicitHeight + Tokens.Page.headerGap

    ColumnLayout {
        id: block
        x: header.blockX
        y: Tokens.Page.headerTop
        width: header.blockWidth
        spacing: Tokens.Space.s3

        Text {
            objectName: "title"
            Layout.fillWidth: true
            text: header.title
            textFormat: Text.PlainText
            font: Tokens.Typo.title
            color: Tokens.Ink.primary
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }

        Text {
            objectName: "detail"
            Layout.fillWidth: true
            visible: header.hasDetail
            text: header.hasDetail ? header.detail : ""
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: Tokens.Ink.secondary
            wrapMode: Text.Wrap
        }
    }
}
