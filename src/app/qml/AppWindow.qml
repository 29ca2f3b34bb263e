import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.App
import Kestro.Connectors
import Kestro.Core
import Kestro.Design
import Kestro.Meetings
import Kestro.Pages
import Kestro.Setup

// The main window: the menu bar over the root view, and the question an opened
// invite link asks. MainWindow (C++) owns it, sizes it and brings it forward;
// closing it only hides it.
ApplicationWindow {
    id: window
    objectName: "main"
    width: 1320
    height: 1034
    title: "Quillo"
    color: Tokens.BG.window
    // The stock controls (menus) follow the app's dark look; a menu over the
    // page needs an opaque ground, so the sidebar's tint is laid on the window's.
    palette.window: Qt.tint(Tokens.BG.window, Tokens.BG.sidebar)
    palette.windowText: Tokens.Ink.primary
    palette.base: Qt.tint(Tokens.BG.window, Tokens.Fill.control)
    palette.text: Tokens.Ink.primary
    palette.button: Tokens.Fill.control
    palette.buttonText: Tokens.Ink.primary
    palette.highlight: Tokens.Ink.accent
    palette.highlightedText: Tokens.Ink.bright
    palette.mid: Tokens.Stroke.hairline

    readonly property Account account: AppModel.account
    readonly property MeetingController meetings: AppModel.meetings
    readonly property bool signedIn: account.state === Account.SignedIn
    readonly property bool redeeming: account.state === Account.Redeeming
    readonly property bool live: meetings.liveID !== ""

    // The menus, built from the app's commands, each filled the first time it
    // opens; their titles and enabled states follow the commands. The keys work
    // whichever page is shown, with every menu closed or never opened.
    menuBar: MenuBar {
        id: menuBar
        objectName: "menuBar"

        delegate: MenuBarItem {
            objectName: "menuTitle"
        }
    }

    Component {
        id: menuComponent
        Menu {
            id: menu
            // Its items are made the first time it opens: the window's first
            // frame shows none of them.
            onAboutToShow: {
                if (menu.count === 0)
                    window.fillMenu(menu)
            }
            // Ahead of the bar, which hears of it next.
            onAboutToHide: window.menuClosing(menu)
            // As wide as its widest item: the stock width would cut long titles short.
            contentWidth: {
                let widest = 0
                for (let i = 0; i < menu.count; ++i) {
                    const item = menu.itemAt(i)
                    if (item)
                        widest = Math.max(widest, item.implicitWidth)
                }
                return widest
            }
        }
    }

    Component {
        id: dividerComponent
        MenuSeparator {}
    }

    Component {
        id: commandItem
        MenuItem {
            id: item
            required property AppCommand command
            objectName: command.id
            text: command.title
            enabled: command.enabled
            onTriggered: command.trigger()
            contentItem: RowLayout {
                spacing: Tokens.Space.s24
                opacity: item.enabled ? 1 : 0.5
                Label {
                    Layout.fillWidth: true
                    text: item.text
                    font: item.font
                    color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
                }
                Label {
                    visible: text !== ""
                    text: item.command.key
                    font: item.font
                    color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
                    opacity: 0.6
                }
            }
        }
    }

    Component {
        id: commandShortcut
        Shortcut {
            required property AppCommand command
            sequence: command.key
            // The menu's keys work from any of the app's windows, as a menu bar's do.
            // While this window is in front they keep to it, so its modal dialogs
            // still hold them back.
            context: window.active ? Qt.WindowShortcut : Qt.ApplicationShortcut
            enabled: command.enabled
            onActivated: command.trigger()
        }
    }

    // The stock bar stays in its "a menu is up" state when a menu closes by itself
    // (Escape, an item chosen, a press elsewhere) while the pointer rests on the menu's
    // title: its title stays lit wherever the pointer goes, and the next title the
    // pointer crosses opens its menu, which the click on it then closes. A title that
    // is off for the moment of the close lets the bar leave that state, and with no
    // menu up the next click on any title opens its menu. Not when another title's
    // menu takes this one's place: that title is the lit one then.
    function menuClosing(menu) {
        for (let i = 0; i < menuBar.count; ++i) {
            const title = menuBar.itemAt(i)
            if (!title || title.menu !== menu || !title.highlighted || !title.enabled)
                continue
            title.enabled = false
            Qt.callLater(() => title.enabled = true)
        }
    }

    function fillMenu(menu) {
        for (const command of AppCommands.inMenu(menu.title)) {
            // Made inside the menu's list, which keeps them.
            if (command.divider)
                menu.addItem(dividerComponent.createObject(menu.contentItem))
            else
                menu.addItem(commandItem.createObject(menu.contentItem, { command: command }))
        }
    }

    Component.onCompleted: {
        for (const title of AppCommands.menus) {
            for (const command of AppCommands.inMenu(title)) {
                if (!command.divider && command.key !== "")
                    commandShortcut.createObject(window, { command: command })
            }
            menuBar.addMenu(menuComponent.createObject(menuBar, { title: title }))
        }
    }

    MainView {
        objectName: "mainView"
        anchors.fill: parent
        meetings: window.meetings
        account: window.account
        onboardingDone: AppModel.onboarding.done
        onboarding: onboardingView
        connectorStatuses: AppModel.connectorStatuses
        // The microphone streamer's trouble: no microphone, no sound server, no usable speech
        // key, or the speech service out of reach.
        listeningTrouble: AppModel.mic.troubleText
    }

    Component {
        id: onboardingView
        OnboardingView {
            model: AppModel
            onboarding: AppModel.onboarding
            onAddServerRequested: addServerSheet.open()
        }
    }

    // The onboarding's "Add an MCP server…".
    AddServerSheet {
        id: addServerSheet
        store: ConnectorsHost.store
    }

    // The guide to turning the camera on floats beside the window while the installer guides.
    GuidePanelController {
        id: guidePanel
    }
    Connections {
        target: AppModel.installer
        function onGuidingChanged() {
            if (AppModel.installer.guiding)
                guidePanel.show(() => AppModel.installer.openExtensionSettings(), () => AppModel.installer.hideGuide())
            else
                guidePanel.close()
        }
    }

    // An opened invite link waits here for the presenter: the same question
    // signed in or out, naming the backend the link would sign in to. Made the
    // first time a link asks, then kept: most starts open none, and the question
    // was made and laid out with the window's first frame.
    Loader {
        id: invitePromptLoader
        // The popup's parent: the window's content, under the menu bar.
        anchors.fill: parent
        active: false
        sourceComponent: Popup {
            id: invitePrompt
            objectName: "invitePrompt"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Tokens.Page.leading, Tokens.Size.s420)
            modal: true
            visible: AppModel.askingInvite
            // Only the buttons (and Escape, as "Cancel") answer; Return is the focused one,
            // "Use Invite" as the question comes.
            closePolicy: Popup.NoAutoClose
            padding: Tokens.Space.s20
            focus: true

            // The window stays readable behind the question.
            Overlay.modal: Rectangle {
                color: Qt.rgba(Tokens.BG.deep.r, Tokens.BG.deep.g, Tokens.BG.deep.b, 0.5)
            }

            background: Rectangle {
                radius: Tokens.Radius.r12
                // Opaque: the sidebar's tint would let the window show through the question.
                color: Tokens.BG.window
                border.color: Tokens.Stroke.card
                border.width: 1
            }

            contentItem: ColumnLayout {
                spacing: Tokens.Space.s12

                Shortcut {
                    sequence: StandardKey.Cancel
                    enabled: invitePrompt.visible
                    onActivated: AppModel.answerInvite(false)
                }

                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font: Tokens.Typo.headline
                    color: Tokens.Ink.primary
                    text: window.signedIn ? "Sign in with the new invite?" : "Sign in with this invite?"
                }

                Label {
                    objectName: "invitePromptText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.secondary
                    text: (window.signedIn
                           ? "Quillo is already signed in. The invite link you opened would replace that sign-in with an account on "
                           : "The invite link you opened would sign Quillo in to an account on ")
                          + window.account.apiBase + ". Meetings and transcripts would go to that account."
                }

                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: Tokens.Space.s8

                    KButton {
                        objectName: "inviteCancel"
                        text: "Cancel"
                        onClicked: AppModel.answerInvite(false)
                    }
                    KButton {
                        objectName: "inviteUse"
                        focus: true
                        kind: KButtonStyle.Primary
                        text: window.signedIn ? "Use New Invite" : "Use Invite"
                        onClicked: AppModel.answerInvite(true)
                    }
                }
            }
        }
    }
    Binding {
        target: invitePromptLoader
        property: "active"
        value: true
        when: AppModel.askingInvite
        restoreMode: Binding.RestoreNone
    }

    // The updater's own answer to a check asked for from the menu.
    // Made the first time it has something to say, then kept.
    Loader {
        id: updateNoticeLoader
        // The popup's parent: the window's content, under the menu bar.
        anchors.fill: parent
        active: false
        sourceComponent: Popup {
            id: updateNotice
            objectName: "updateNotice"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * Tokens.Page.leading, Tokens.Size.s360)
            modal: true
            padding: Tokens.Space.s20
            focus: true
            property string text

            background: Rectangle {
                radius: Tokens.Radius.r12
                color: Tokens.BG.window
                border.color: Tokens.Stroke.card
                border.width: 1
            }

            contentItem: ColumnLayout {
                spacing: Tokens.Space.s12

                Label {
                    objectName: "updateNoticeText"
                    text: updateNotice.text
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.primary
                }

                KButton {
                    objectName: "updateNoticeOK"
                    focus: true
                    Layout.alignment: Qt.AlignRight
                    kind: KButtonStyle.Primary
                    text: "OK"
                    onClicked: updateNotice.close()
                }
            }
        }
    }

    Connections {
        target: AppModel.appUpdates
        function onMessage(text) {
            updateNoticeLoader.active = true
            updateNoticeLoader.item.text = text
            updateNoticeLoader.item.open()
        }
    }
}
