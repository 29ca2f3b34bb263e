import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestro.Design

// A navigation row at the sidebar's foot (Connectors, Settings): icon, title, an
// optional warning dot and an optional trailing text that falls back to its short
// form when it doesn't fit. A click opens its page, and so do Space and Return once
// Tab has reached it.
T.AbstractButton {
    id: nav

    property string symbol
    property string title
    property string trailing
    property string shortTrailing
    property bool attention: false
    property bool selected: false
    // Off while the pointer rests where it was as the page changed.
    property bool hoverLights: true
    readonly property bool hovering: hovered && hoverLights

    signal activated()

    implicitHeight: Tokens.scaled(34)
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    background: null
    contentItem: null
    Accessible.role: Accessible.Button
    Accessible.name: title

    onClicked: nav.activated()
    Keys.onReturnPressed: nav.activated()
    Keys.onEnterPressed: nav.activated()

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.scaled(8)
        color: nav.selected ? Tokens.Fill.selected : nav.hovering ? Tokens.Fill.hover : "transparent"
    }

    FocusRing {
        controlRadius: Tokens.scaled(8)
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: Tokens.Space.s10
        anchors.rightMargin: Tokens.Space.s10
        spacing: Tokens.Space.s9

        SymbolIcon {
            Layout.preferredWidth: Tokens.scaled(17)
            Layout.preferredHeight: Tokens.scaled(17)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            name: nav.symbol
            size: Tokens.scaled(14)
            color: Tokens.Ink.secondary
        }

        Text {
            id: titleText
            text: nav.title
            textFormat: Text.PlainText
            font: Tokens.Typo.headline
            color: Tokens.Ink.primary
            maximumLineCount: 1
        }

        Item {
            id: spacer
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }

        Rectangle {
            objectName: "attentionDot"
            visible: nav.attention
            Layout.preferredWidth: Tokens.scaled(6)
            Layout.preferredHeight: Tokens.scaled(6)
            radius: width / 2
            color: Tokens.Ink.warning
            Tooltip { text: "A connector needs attention" }
        }

        Text {
            id: trailingText
            objectName: "trailing"
            visible: nav.trailing.length > 0
            // The room left of the row once icon, title and dot have theirs.
            readonly property real room: nav.width - 2 * Tokens.Space.s10 - Tokens.scaled(17) - titleText.implicitWidth
                                         - (nav.attention ? Tokens.scaled(6) + layout.spacing : 0) - 3 * layout.spacing
            readonly property bool fits: fullMetrics.advanceWidth <= room
            text: fits ? nav.trailing : nav.shortTrailing
            textFormat: Text.PlainText
            font: Tokens.Typo.caption
            color: Tokens.Ink.secondary
            maximumLineCount: 1
            Tooltip { text: nav.trailing }

            TextMetrics {
                id: fullMetrics
                font: trailingText.font
                text: nav.trailing
            }
        }
    }
}
