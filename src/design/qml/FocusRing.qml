import QtQuick
import QtQuick.Templates as T
import Kestro.Design

// The ring around the control that has the keyboard's focus, drawn only when the focus
// came from the keyboard (Tab, Shift+Tab, a shortcut), as the desktop draws it: a click
// or a focus the app hands out on its own shows none. It stands just outside the
// control's edge and follows its corners:
//   T.AbstractButton { FocusRing { controlRadius: 8 } }
// A text field, whose caret comes with any focus, gives its own condition:
//   Item { TextInput { id: input } FocusRing { shown: input.activeFocus } }
ContinuousRect {
    id: ring

    // The control whose focus it shows: the ring's parent.
    readonly property T.Control control: parent as T.Control
    // The control's own corner radius; the ring's is that much plus its distance.
    property real controlRadius: 0

    readonly property real outset: Tokens.Stroke.focusGap + Tokens.Stroke.focusWidth
    property bool shown: control !== null && control.visualFocus && control.enabled

    objectName: "focusRing"
    x: -outset
    y: -outset
    width: parent ? parent.width + 2 * outset : 0
    height: parent ? parent.height + 2 * outset : 0
    z: 100
    radius: controlRadius > 0 ? controlRadius + outset : 0
    color: "transparent"
    borderColor: Tokens.Stroke.focus
    borderWidth: Tokens.Stroke.focusWidth
    visible: shown
}
