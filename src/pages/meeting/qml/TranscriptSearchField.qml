import QtQuick
import QtQuick.Templates as T
import Kestro.Design
import Kestro.Pages.Meeting

// The transcript search in the tab row. Return and Down go to the next hit, Up to the
// previous (taken even without hits); Escape empties the query and leaves the field.
// While the query holds more than spaces and tabs, the count, the two chevrons and Clear
// follow the text.
Rectangle {
    id: field

    property MeetingPage page
    readonly property bool active: input.activeFocus || input.text !== ""
    readonly property bool searching: page !== null && page.query.replace(/^[ \t]+|[ \t]+$/g, "") !== ""
    readonly property int total: page ? page.total : 0
    readonly property alias input: input
    // Set the first time the field shows, and kept. Until then its texts are not laid
    // out and its buttons not made: the summary tab, where most pages open, hides it.
    property bool shownOnce: false
    onVisibleChanged: if (visible) shownOnce = true
    Component.onCompleted: if (visible) shownOnce = true

    implicitWidth: Tokens.scaled(236)
    implicitHeight: active ? Tokens.scaled(32) : Tokens.scaled(30)
    radius: Tokens.scaled(8)
    color: Tokens.Fill.field
    border.width: 1
    border.color: active ? Tokens.Ink.accent : Qt.rgba(1, 1, 1, 0.08)

    Behavior on implicitHeight { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
    Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }

    readonly property color glyphColor: Qt.rgba(0x8E / 255, 0x8E / 255, 0x93 / 255, 1)

    SymbolIcon {
        id: glass
        x: Tokens.scaled(10)
        anchors.verticalCenter: parent.verticalCenter
        name: "magnifyingglass"
        size: Tokens.Typo.font(13).pixelSize
        color: field.glyphColor
    }

    TextInput {
        id: input
        objectName: "searchInput"
        anchors.left: glass.right
        anchors.leftMargin: Tokens.scaled(7)
        anchors.right: tools.visible ? tools.left : parent.right
        anchors.rightMargin: tools.visible ? Tokens.scaled(7) : Tokens.scaled(10)
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        verticalAlignment: TextInput.AlignVCenter
        activeFocusOnTab: true
        clip: true
        font: Tokens.Typo.body
        color: Tokens.Ink.primary
        text: field.page ? field.page.query : ""
        onTextEdited: field.page.query = text

        Keys.onReturnPressed: field.page.next()
        Keys.onEnterPressed: field.page.next()
        Keys.onDownPressed: field.page.next()
        Keys.onUpPressed: field.page.previous()
        Keys.onEscapePressed: {
            field.page.query = ""
            input.focus = false
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text === ""
            text: field.shownOnce ? "Search transcript" : ""
            textFormat: Text.PlainText
            font: Tokens.Typo.body
            color: Tokens.Ink.tertiary
        }
    }

    Row {
        id: tools
        anchors.right: parent.right
        anchors.rightMargin: Tokens.scaled(10)
        anchors.verticalCenter: parent.verticalCenter
        spacing: Tokens.scaled(7)
        visible: field.searching

        Text {
            objectName: "searchCount"
            anchors.verticalCenter: parent.verticalCenter
            text: !field.shownOnce ? "" : field.total > 0 ? (field.page.current + 1) + " of " + field.total : "No results"
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: Tokens.Ink.tertiary
        }

        Repeater {
            model: !field.shownOnce ? [] : [
                { name: "searchPrevious", symbol: "chevron.up", tip: "Previous match" },
                { name: "searchNext", symbol: "chevron.down", tip: "Next match" },
                { name: "searchClear", symbol: "xmark.circle.fill", tip: "Clear" }
            ]

            T.AbstractButton {
                required property var modelData
                required property int index
                objectName: modelData.name
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                padding: 0
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                // The chevrons need hits; Clear always works.
                enabled: index === 2 || field.total > 0
                opacity: enabled ? 1 : 0.4
                Accessible.name: modelData.tip
                onClicked: {
                    if (index === 0)
                        field.page.previous()
                    else if (index === 1)
                        field.page.next()
                    else
                        field.page.query = ""
                }

                contentItem: SymbolIcon {
                    name: modelData.symbol
                    size: Tokens.Typo.font(12, Font.Medium).pixelSize
                    font.weight: Font.Medium
                    color: field.glyphColor
                }

                Tooltip {
                    text: modelData.tip
                }
            }
        }
    }

    FocusRing {
        controlRadius: field.radius
        shown: input.activeFocus
    }
}
