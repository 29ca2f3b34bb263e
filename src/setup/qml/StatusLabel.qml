import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Design

// A settings row's status: a spinner, "Allowed", a warning with its button, or
// a button alone, as one of SetupRules' status rows says.
RowLayout {
    id: status

    // control ("progress", "allowed", "warning", "button"), warning and buttonLabel.
    property var rules: ({ control: "allowed" })
    // The lone button's kind ("Allow" is the primary one).
    property bool primaryButton: false

    signal activated()

    spacing: Tokens.scaled(10)

    BusyIndicator {
        visible: status.rules.control === "progress"
        running: visible
        Layout.preferredWidth: Tokens.scaled(18)
        Layout.preferredHeight: Tokens.scaled(18)
    }

    RowLayout {
        objectName: "statusText"
        visible: status.rules.control === "allowed" || status.rules.control === "warning"
        spacing: Tokens.scaled(5)
        readonly property bool warning: status.rules.control === "warning"
        SymbolIcon {
            name: parent.warning ? "exclamationmark.triangle.fill" : "checkmark"
            size: Tokens.Typo.font(11, parent.warning ? Font.Normal : Font.DemiBold).pixelSize
            color: parent.warning ? Tokens.Ink.warning : Tokens.Ink.secondary
        }
        Text {
            text: parent.warning ? status.rules.warning : "Allowed"
            textFormat: Text.PlainText
            font: Tokens.Typo.callout
            color: parent.warning ? Tokens.Ink.warning : Tokens.Ink.secondary
        }
    }

    KButton {
        objectName: "statusButton"
        visible: status.rules.control === "warning" || status.rules.control === "button"
        kind: status.rules.control === "button" && status.primaryButton ? KButtonStyle.Primary : KButtonStyle.Secondary
        size: KButtonStyle.Small
        text: status.rules.buttonLabel || ""
        onClicked: status.activated()
    }
}
