import QtQuick
import QtQuick.Templates as T
import Kestro.Design

// The shared link in the popover, as displayed (without its scheme); a click copies the
// whole link. Qt 6.4 has no spoken announcements, so the copied state shows in the
// accessible name instead.
T.AbstractButton {
    id: field

    // `text` is the link as displayed.
    property bool copied: false

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: 0
    implicitHeight: Tokens.scaled(30)
    Accessible.name: copied ? "Link copied" : "Copy link"
    Accessible.description: text

    Tooltip {
        text: field.copied ? "Copied" : "Copy link"
    }

    background: ContinuousRect {
        radius: Tokens.scaled(8)
        color: field.hovered ? Qt.rgba(1, 1, 1, 0.08) : Tokens.Fill.control
        borderColor: Qt.rgba(1, 1, 1, 0.1)
        borderWidth: 1
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
    }

    // Drawn as the control's own children: ids inside a deferred contentItem would
    // force it early.
    contentItem: null

    SymbolIcon {
        id: linkGlyph
        x: Tokens.scaled(8)
        anchors.verticalCenter: parent.verticalCenter
        name: "link"
        size: Tokens.Typo.font(12, Font.Medium).pixelSize
        color: Tokens.Ink.secondary
    }

    Text {
        objectName: "linkText"
        anchors.left: linkGlyph.right
        anchors.leftMargin: Tokens.scaled(6)
        anchors.right: mark.left
        anchors.rightMargin: Tokens.scaled(6)
        anchors.verticalCenter: parent.verticalCenter
        text: field.text
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        maximumLineCount: 1
        font: Tokens.Typo.callout
        color: Qt.rgba(1, 1, 1, 0.72)
    }

    ContinuousRect {
        id: mark
        anchors.right: parent.right
        anchors.rightMargin: Tokens.scaled(3)
        anchors.verticalCenter: parent.verticalCenter
        width: Tokens.scaled(24)
        height: Tokens.scaled(24)
        radius: Tokens.scaled(5)
        color: field.hovered ? Tokens.Fill.selected : "transparent"

        SymbolIcon {
            objectName: "copyMark"
            anchors.centerIn: parent
            name: field.copied ? "checkmark" : "doc.on.doc"
            size: Tokens.Typo.font(13).pixelSize
            color: field.copied ? Tokens.Ink.success : field.hovered ? Tokens.Ink.primary : Tokens.Ink.secondary
        }
    }

    FocusRing {
        controlRadius: Tokens.scaled(8)
    }
}
