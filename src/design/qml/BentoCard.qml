import QtQuick
import Kestro.Design
import QtQuick.Layouts

// A catalogue card: BentoCard { style: BentoStyle.Planned; Text { ... } Text { ... } }
// It fills whatever it is given and keeps its content at the top leading corner.
Item {
    id: card

    property int style: BentoStyle.Connected
    default property alias content: column.data

    readonly property real inset: Tokens.Space.s14
    readonly property real plannedOpacity: Tokens.Opacity.o60
    readonly property color fill: {
        switch (style) {
        case BentoStyle.Custom: return "transparent"
        case BentoStyle.Expired: return Color.withOpacity(Tokens.Ink.warning, Tokens.Opacity.o07)
        default: return Tokens.Fill.card
        }
    }
    readonly property color border: {
        switch (style) {
        case BentoStyle.Custom: return Tokens.Stroke.strong
        case BentoStyle.Expired: return Color.withOpacity(Tokens.Ink.warning, Tokens.Opacity.o35)
        default: return Tokens.Stroke.card
        }
    }

    implicitWidth: column.implicitWidth + 2 * inset
    implicitHeight: column.implicitHeight + 2 * inset
    opacity: style === BentoStyle.Planned ? plannedOpacity : 1

    ContinuousRect {
        objectName: "panel"
        anchors.fill: parent
        radius: Tokens.Radius.r10
        color: card.fill
        borderColor: card.border
        borderWidth: 1
        dashPattern: card.style === BentoStyle.Custom ? [Tokens.Space.s4, Tokens.Space.s3] : []
    }

    ColumnLayout {
        id: column
        x: card.inset
        y: card.inset
        width: Math.max(0, card.width - 2 * card.inset)
        spacing: Tokens.Space.s6
    }
}
