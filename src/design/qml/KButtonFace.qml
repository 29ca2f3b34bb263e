import QtQuick
import Kestro.Design

// What a KButton draws, for one kind, size and state. Enabled is the item's own
// (inherited) enabled flag; hovering and pressed come from the button.
Item {
    id: face

    property int kind: KButtonStyle.Secondary
    property int size: KButtonStyle.Regular
    property string text
    property bool hovering: false
    property bool pressed: false

    readonly property real padding: KButtonStyle.horizontalPadding(kind, size)
    readonly property real fixedHeight: KButtonStyle.height(kind, size)
    readonly property alias label: label

    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: fixedHeight > 0 ? fixedHeight : label.implicitHeight
    opacity: pressed ? KButtonStyle.pressedOpacity() : 1

    ContinuousRect {
        id: surface
        objectName: "surface"
        anchors.fill: parent
        anchors.margins: -bleed
        radius: KButtonStyle.cornerRadius(face.size)
        color: KButtonStyle.faceColor(face.kind, face.enabled, face.hovering)
        shadowColor: KButtonStyle.shadowColor(face.kind, face.enabled)
        shadowRadius: KButtonStyle.shadowRadius()
        shadowOffsetY: KButtonStyle.shadowOffsetY()
    }

    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: face.padding
        anchors.rightMargin: face.padding
        text: face.text
        textFormat: Text.PlainText
        font: KButtonStyle.font(face.size)
        color: KButtonStyle.labelColor(face.kind, face.enabled)
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
