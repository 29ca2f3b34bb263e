import QtQuick
import Kestro.Design

// One tab of a TabBar. A disabled tab is drawn disabled but stays an ordinary item, so
// the pointer still reaches it and its hint can show.
Item {
    id: tab

    property string title
    property bool selected: false
    property bool disabled: false
    // The disabled tab's hint, shown as its tooltip; unset for an enabled tab.
    property var hint: undefined
    property bool hovering: hover.hovered

    signal clicked()

    readonly property real paddingX: Tokens.Space.s16

    implicitWidth: label.implicitWidth + 2 * paddingX
    implicitHeight: Tokens.Size.s24

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.selected: selected
    Accessible.onPressAction: tab.clicked()

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.Radius.r6
        color: tab.selected ? Tokens.Fill.button
             : tab.hovering && !tab.disabled ? Tokens.Fill.hover
             : "transparent"
    }

    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: tab.paddingX
        anchors.rightMargin: tab.paddingX
        text: tab.title
        textFormat: Text.PlainText
        font: Tokens.Typo.calloutMedium
        color: tab.disabled ? Tokens.Ink.disabled : tab.selected ? Tokens.Ink.primary : Tokens.Ink.secondary
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    HoverHandler {
        id: hover
    }

    TapHandler {
        onTapped: tab.clicked()
    }

    // Tab reaches an enabled tab; Space or Return chooses it.
    activeFocusOnTab: !disabled
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            tab.clicked()
            event.accepted = true
        }
    }

    FocusRing {
        controlRadius: Tokens.Radius.r6
        shown: tab.activeFocus
    }

    Tooltip {
        text: tab.hint
        alignment: Qt.AlignHCenter
    }
}
