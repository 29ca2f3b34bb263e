import QtQuick
import Kestro.Connectors
import Kestro.Design

// "Copy Code" beside GitHub's device code: the verification page asks for the code,
// so it goes on the clipboard on its own. Shown only while there is a code.
KButton {
    property string code

    visible: code !== ""
    kind: KButtonStyle.Primary
    size: KButtonStyle.Small
    text: "Copy Code"
    // A key that reaches it hidden, or once the sign-in has ended and taken the code,
    // does nothing: copying then would only empty the person's clipboard.
    onClicked: {
        if (visible && code !== "")
            ConnectorsHost.copyText(code)
    }
}
