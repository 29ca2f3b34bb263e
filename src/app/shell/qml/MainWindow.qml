import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.App
import Kestro.Design

// The main window until the meeting pages arrive: who is signed in, and the
// invite code to sign in with.
ApplicationWindow {
    id: window
    width: 960
    height: 640
    minimumWidth: 640
    minimumHeight: 420
    title: "Quillo"
    color: Tokens.BG.window

    readonly property var account: AppModel.account
    readonly property bool redeeming: account.state === Account.Redeeming

    menuBar: MenuBar {
        Menu {
            title: "Quillo"
            MenuItem {
                text: "Sign Out"
                enabled: window.account.state === Account.SignedIn
                onTriggered: window.account.signOut()
            }
            MenuSeparator {}
            MenuItem {
                text: "Quit Quillo"
                onTriggered: Qt.quit()
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Quit
        onActivated: Qt.quit()
    }

    TooltipBounds {
        anchors.fill: parent

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Tokens.Page.leading, Tokens.scaled(360))
            spacing: Tokens.scaled(12)

            FishLogo {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Tokens.scaled(44)
                Layout.preferredHeight: Tokens.scaled(44)
            }

            Label {
                Layout.fillWidth: true
                text: "Quillo"
                font: Tokens.Typo.largeTitle
                color: Tokens.Ink.primary
                horizontalAlignment: Text.AlignHCenter
            }

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: Tokens.Typo.callout
                color: window.account.state === Account.Failed ? Tokens.Ink.danger : Tokens.Ink.secondary
                text: {
                    switch (window.account.state) {
                    case Account.SignedIn: return "Signed in to " + window.account.apiBase
                    case Account.Redeeming: return "Signing in…"
                    case Account.Failed: return window.account.failureMessage
                    default: return "Enter your invite code to sign in."
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: Tokens.scaled(8)
                visible: window.account.state !== Account.SignedIn

                SearchField {
                    id: code
                    Layout.fillWidth: true
                    placeholder: "Invite code"
                    enabled: !window.redeeming
                    Connections {
                        target: code.input
                        function onAccepted() { window.account.redeemCode(code.text) }
                    }
                }
                KButton {
                    kind: KButtonStyle.Primary
                    text: "Sign In"
                    enabled: code.text.trim().length > 0 && !window.redeeming
                    onClicked: window.account.redeemCode(code.text)
                }
            }

            KButton {
                Layout.alignment: Qt.AlignHCenter
                visible: window.account.state === Account.SignedIn
                kind: KButtonStyle.Secondary
                text: "Sign Out"
                onClicked: window.account.signOut()
            }
        }
    }
}
