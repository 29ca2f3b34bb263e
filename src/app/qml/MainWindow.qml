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
    // The stock controls (menus) follow the app's dark look.
    palette.window: Tokens.BG.sidebar
    palette.windowText: Tokens.Ink.primary
    palette.base: Tokens.Fill.control
    palette.text: Tokens.Ink.primary
    palette.button: Tokens.Fill.control
    palette.buttonText: Tokens.Ink.primary
    palette.highlight: Tokens.Ink.accent
    palette.highlightedText: Tokens.Ink.bright
    palette.mid: Tokens.Stroke.hairline

    readonly property var account: AppModel.account
    readonly property var meetings: AppModel.meetings
    readonly property bool redeeming: account.state === Account.Redeeming
    readonly property bool live: meetings.liveID !== ""

    menuBar: MenuBar {
        Menu {
            title: "Quillo"
            MenuItem {
                text: "Quit Quillo"
                onTriggered: Qt.quit()
            }
        }
        Menu {
            title: "File"
            MenuItem {
                text: "New Meeting"
                onTriggered: window.meetings.newMeeting()
            }
        }
        Menu {
            title: "Camera"
            MenuItem {
                text: "Show Quillo Window"
                onTriggered: { window.show(); window.raise(); window.requestActivate() }
            }
            MenuSeparator {}
            MenuItem {
                text: AppModel.mic.isOn ? "Stop Listening" : "Start Listening"
                onTriggered: AppModel.toggleListening()
            }
            MenuSeparator {}
            MenuItem {
                text: "Check for Card Updates"
                onTriggered: AppModel.checkForCardUpdates()
            }
            MenuSeparator {}
            MenuItem {
                text: "Sign Out"
                enabled: window.account.state === Account.SignedIn
                onTriggered: window.account.signOut()
            }
        }
    }

    Shortcut {
        sequence: StandardKey.Quit
        onActivated: Qt.quit()
    }

    Shortcut {
        sequence: StandardKey.New
        onActivated: window.meetings.newMeeting()
    }

    Shortcut {
        sequence: "Ctrl+Shift+L"
        onActivated: AppModel.toggleListening()
    }

    // "Hide Cards" / "Show Cards"
    Shortcut {
        sequence: "Ctrl+Shift+H"
        onActivated: AppModel.compositor.showsCards = !AppModel.compositor.showsCards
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

            // Until the meeting pages arrive: start and end a meeting from here.
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: window.account.state === Account.SignedIn
                font: Tokens.Typo.callout
                color: Tokens.Ink.tertiary
                text: window.live ? "A meeting is live." : window.meetings.meetingCount + " meetings on this computer."
            }

            KButton {
                Layout.alignment: Qt.AlignHCenter
                visible: window.account.state === Account.SignedIn
                kind: window.live ? KButtonStyle.Destructive : KButtonStyle.Primary
                text: window.live ? "End Meeting" : "New Meeting"
                onClicked: window.live ? window.meetings.endMeeting() : window.meetings.newMeeting()
            }
        }
    }
}
