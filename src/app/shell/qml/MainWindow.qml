import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.App

// The main window until the meeting pages arrive: who is signed in, and the
// invite code to sign in with.
ApplicationWindow {
    id: window
    width: 960
    height: 640
    minimumWidth: 640
    minimumHeight: 420
    title: "Quillo"

    readonly property var account: AppModel.account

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

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 380)
        spacing: 12

        Label {
            Layout.fillWidth: true
            text: "Quillo"
            font.pixelSize: 28
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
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
            visible: window.account.state !== Account.SignedIn
            TextField {
                id: code
                Layout.fillWidth: true
                placeholderText: "Invite code"
                enabled: window.account.state !== Account.Redeeming
                onAccepted: window.account.redeemCode(text)
            }
            Button {
                text: "Sign In"
                enabled: code.text.trim().length > 0 && window.account.state !== Account.Redeeming
                onClicked: window.account.redeemCode(code.text)
            }
        }
    }
}
