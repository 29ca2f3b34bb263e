import QtQuick
import Kestro.Design

// The tooltip's dark bubble with its notch. It always takes its ideal size: the text
// never wraps to fit the space around it.
Item {
    id: bubble

    property string text
    // The notch's apex from the bubble's leading edge; negative centres it.
    property real notchX: -1
    // True: the notch sits above the text and points up, at a control above the bubble.
    property bool pointsUp: true

    readonly property color rimColor: Qt.rgba(1, 1, 1, 0.12)
    readonly property color shadowColor: Qt.rgba(0, 0, 0, 0.35)
    readonly property real paddingX: Tokens.Space.s9
    readonly property real paddingY: Tokens.Space.s5

    implicitWidth: label.implicitWidth + 2 * paddingX
    implicitHeight: label.implicitHeight + 2 * paddingY + TooltipLayout.notchHeight
    width: implicitWidth
    height: implicitHeight

    TooltipBubbleShape {
        anchors.fill: parent
        anchors.margins: -bleed
        notchX: bubble.notchX
        pointsUp: bubble.pointsUp
        color: Tokens.Ink.bubble
        borderColor: bubble.rimColor
        borderWidth: 1
        shadowColor: bubble.shadowColor
        shadowRadius: Tokens.Radius.r6
        shadowOffsetY: Tokens.Space.s4
    }

    Text {
        id: label
        x: bubble.paddingX
        y: (bubble.pointsUp ? TooltipLayout.notchHeight : 0) + bubble.paddingY
        text: bubble.text
        textFormat: Text.PlainText
        font: Tokens.Typo.caption
        color: Tokens.Ink.primary
    }
}
