import QtQuick
import Kestro.Design

// The backdrop of content docked at a page's foot. Unless solid, a fade rises above its
// top edge so content scrolling under the dock melts away; the fade takes no input.
Item {
    id: fade

    property bool solid: true

    Rectangle {
        anchors.fill: parent
        color: Tokens.BG.window
    }

    Rectangle {
        objectName: "fade"
        visible: !fade.solid
        width: fade.width
        height: Tokens.Size.s36
        y: -height
        gradient: Gradient {
            GradientStop { position: 0; color: Color.withOpacity(Tokens.BG.window, 0) }
            GradientStop { position: 1; color: Tokens.BG.window }
        }
    }
}
