import QtQuick
import QtQuick.Controls
import Kestro.Design

// A modal sheet over the window for a short form, closed by Escape. It opens centred
// and then keeps its bottom where it opened: a line that shows or grows above the
// buttons (an error, a longer explanation) makes it taller upward, so the buttons
// stay under the pointer and a second click lands where the first did.
Popup {
    id: sheet

    // The height it opened at; -1 while it isn't open.
    property real openedHeight: -1

    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: openedHeight < 0 ? Math.round((parent.height - height) / 2)
                        : Math.round((parent.height - openedHeight) / 2) + openedHeight - height
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: Tokens.Space.s20

    // Its layout settles over a few passes once it shows: the height it opened at is
    // the one of its first frame.
    property bool settling: false
    onOpened: settling = true
    onClosed: {
        settling = false;
        openedHeight = -1;
    }
    Connections {
        target: sheet.settling ? sheet.parent.Window.window : null
        function onFrameSwapped() {
            sheet.settling = false;
            sheet.openedHeight = sheet.height;
        }
    }

    background: ContinuousRect {
        radius: Tokens.Radius.r12
        color: Tokens.BG.window
        borderColor: Tokens.Stroke.card
        borderWidth: 1
    }
}
