import QtQuick
import Kestro.Design
import QtQuick.Layouts

// One row of a RowGroup: title, optional detail, and a control at its end.
//   SettingRow { title: "Call audio"; detail: "Transcribe the other side"; KSwitch { } }
Item {
    id: row

    property string title
    property var detail: undefined
    default property alias trailing: trailingHolder.data

    readonly property bool hasDetail: detail !== undefined && detail !== null
    readonly property real paddingX: Tokens.Space.s14
    readonly property real paddingY: Tokens.Space.s10

    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true
    implicitWidth: layout.implicitWidth + 2 * paddingX
    implicitHeight: Math.max(Tokens.Size.s46, layout.implicitHeight + 2 * paddingY)

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: row.paddingX
        anchors.rightMargin: row.paddingX
        anchors.verticalCenter: parent.verticalCenter
        spacing: Tokens.Space.s12

        // The text takes the width first; whatever is left is the flexible gap.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Tokens.Space.s1

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                font: Tokens.Typo.body
                color: Tokens.Ink.primary
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "detail"
                Layout.fillWidth: true
                visible: row.hasDetail
                text: row.hasDetail ? row.detail : ""
                textFormat: Text.PlainText
                font: Tokens.Typo.caption
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
            }
        }

        Item {
            id: trailingHolder
            objectName: "trailing"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.minimumWidth: implicitWidth
            Layout.maximumWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
        }
    }
}
