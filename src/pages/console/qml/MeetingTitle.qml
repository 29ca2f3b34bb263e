import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestro.Design
import Kestro.Pages

// A meeting's name in its page header, with its own ways into the window's one
// inline rename: a double click on the name, or the pencil that shows on hover.
Item {
    id: title

    property string meetingID
    property string name
    property ConsoleView console

    readonly property bool renaming: console !== null && console.renameID === meetingID
                                     && console.renamePlace === ConsoleView.Header
    readonly property bool hovering: hover.hovered

    implicitWidth: renaming ? field.implicitWidth : plain.implicitWidth
    implicitHeight: renaming ? field.implicitHeight : plain.implicitHeight

    HoverHandler { id: hover }

    RowLayout {
        id: plain
        visible: !title.renaming
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, title.width)
        spacing: Tokens.Space.s6

        Text {
            objectName: "titleName"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: title.name
            textFormat: Text.PlainText
            font: Tokens.Typo.title
            color: Tokens.Ink.primary
            elide: Text.ElideRight
            maximumLineCount: 1
            Tooltip { text: title.name }
            TapHandler {
                onDoubleTapped: title.console.beginRename(title.meetingID, ConsoleView.Header)
            }
        }

        // Shown on hover, and while Tab rests on it: Space or Return then renames.
        T.AbstractButton {
            id: pencil
            objectName: "titlePencil"
            padding: 0
            focusPolicy: Qt.TabFocus
            background: null
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            Accessible.name: "Rename this meeting"
            onClicked: title.console.beginRename(title.meetingID, ConsoleView.Header)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            contentItem: SymbolIcon {
                name: "pencil"
                size: Tokens.scaled(12)
                color: Tokens.Ink.tertiary
                opacity: title.hovering || pencil.visualFocus ? 1 : 0
            }
            Tooltip { text: "Rename this meeting" }
            FocusRing {
                controlRadius: Tokens.scaled(4)
            }
        }
    }

    Loader {
        id: field
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        active: title.renaming
        sourceComponent: MeetingNameField {
            objectName: "titleNameField"
            name: title.name
            font: Tokens.Typo.title2
            maxWidth: 360
            onCommit: (text) => title.console.commitRename(title.meetingID, ConsoleView.Header, text)
            onCancel: title.console.cancelRename(title.meetingID, ConsoleView.Header)
        }
    }
}
