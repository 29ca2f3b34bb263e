import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Camera
import Kestro.Connectors
import Kestro.Core
import Kestro.Design
import Kestro.Setup

// The first-run setup: a header with the progress capsules over the page of
// the current step. The pages' decisions come from SetupRules.
Item {
    id: view

    // The root object (AppModel) and its onboarding.
    property var model
    property Onboarding onboarding
    // "Add an MCP server…" on the tools page: the add-server sheet goes over the page.
    signal addServerRequested()
    readonly property Account account: model ? model.account : null
    readonly property ExtensionInstaller installer: model ? model.installer : null
    readonly property int step: onboarding ? onboarding.step : 1
    readonly property string stepName: SetupRules.stepName(step)
    readonly property real headerHeight: Tokens.scaled(44)

    Rectangle {
        anchors.fill: parent
        color: Tokens.BG.window
    }

    // An app outside the applications folder goes to the move page; once moved,
    // the move page gives way.
    Component.onCompleted: if (onboarding) onboarding.followInstaller()
    Connections {
        target: view.installer
        function onStateChanged() { if (view.onboarding) view.onboarding.followInstaller() }
    }

    Item {
        id: header
        width: parent.width
        height: view.headerHeight

        Row {
            objectName: "capsules"
            anchors.centerIn: parent
            spacing: Tokens.scaled(8)
            visible: view.stepName !== "move"
            Repeater {
                model: SetupRules.capsuleWidths(view.step)
                Rectangle {
                    required property var modelData
                    width: Tokens.scaled(modelData)
                    height: Tokens.scaled(8)
                    radius: height / 2
                    color: modelData === 22 ? Tokens.Ink.accent : Qt.rgba(1, 1, 1, 0.2)
                    Behavior on width {
                        NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                    }
                }
            }
        }
    }

    Loader {
        objectName: "stepPage"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: {
            switch (view.stepName) {
            case "move": return movePage
            case "permissions": return permissionsPage
            case "tryIt": return tryPage
            case "tools": return toolsPage
            default: return welcomePage
            }
        }
    }

    Component {
        id: movePage
        ColumnLayout {
            spacing: 0
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: Tokens.scaled(96)
                Layout.rightMargin: Tokens.scaled(96)
                spacing: Tokens.scaled(28)
                Item { Layout.fillHeight: true }
                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Tokens.scaled(24)
                    AppIcon {
                        objectName: "moveAppIcon"
                        Layout.preferredWidth: Tokens.scaled(72)
                        Layout.preferredHeight: Tokens.scaled(72)
                    }
                    Text {
                        text: "→"
                        font: Tokens.Typo.font(33, Font.Medium)
                        color: Tokens.Ink.tertiary
                    }
                    // The applications folder as the desktop's file manager shows it.
                    Item {
                        Layout.preferredWidth: Tokens.scaled(72)
                        Layout.preferredHeight: Tokens.scaled(72)
                        ThemeIcon {
                            id: folderIcon
                            objectName: "applicationsIcon"
                            anchors.fill: parent
                            names: ["folder-applications", "folder"]
                        }
                        SymbolIcon {
                            anchors.centerIn: parent
                            visible: !folderIcon.found
                            name: "folder"
                            size: Tokens.scaled(60)
                            color: Tokens.Ink.secondary
                        }
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Tokens.scaled(8)
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Move Quillo to Applications"
                        font: Tokens.Typo.largeTitle
                        color: Tokens.Ink.primary
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: Tokens.scaled(520)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Quillo's camera takes pictures only from Quillo in the Applications folder. Move "
                              + "Quillo there, then open it again."
                        font: Tokens.Typo.font(15)
                        color: Tokens.Ink.secondary
                    }
                }
                Item { Layout.fillHeight: true }
            }
            Rule { Layout.fillWidth: true }
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: Tokens.scaled(64)
                Layout.leftMargin: Tokens.scaled(20)
                Layout.rightMargin: Tokens.scaled(20)
                Item { Layout.fillWidth: true }
                KButton {
                    objectName: "showInFiles"
                    kind: KButtonStyle.Primary
                    size: KButtonStyle.Large
                    text: "Show in Files"
                    onClicked: view.installer.revealApp()
                }
            }
        }
    }

    Component {
        id: welcomePage
        StepPage {
            id: welcome
            property string code: ""
            // The state before the latest change; set once, not bound, so the change handler sees the old one.
            property int lastState: Account.SignedOut
            // The field changed since the account's state last did: a refusal
            // goes once the presenter types over the refused code.
            property bool typedSinceFailure: false
            Component.onCompleted: lastState = view.account.state
            readonly property var rules: SetupRules.welcome(view.account.state, view.account.failureMessage, code,
                                                            typedSinceFailure)

            function submit() {
                const action = SetupRules.submit(view.account.state, code)
                if (action === "advance")
                    view.onboarding.next()
                else if (action === "redeem")
                    view.account.redeemCode(SetupRules.trimmedCode(code))
            }

            title: "Welcome to Quillo"
            brand: true
            blockSpacing: 24
            defaultButton: welcomeForward

            Connections {
                target: view.account
                function onStateChanged() {
                    const was = welcome.lastState
                    welcome.lastState = view.account.state
                    welcome.typedSinceFailure = false
                    if (was === Account.Redeeming && view.account.state === Account.SignedIn)
                        view.onboarding.next()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Tokens.scaled(10)
                StepRow {
                    title: "Takes notes for you"
                    detail: "A summary and action items after every meeting."
                    icon: SymbolTile { symbol: "doc.text"; tint: Tokens.Ink.secondary }
                }
                StepRow {
                    title: "Shows answers in your video"
                    detail: "Ask a question out loud, and Quillo shows the answer in your video."
                    icon: SymbolTile { symbol: "video"; tint: Tokens.Ink.accent }
                }
                StepRow {
                    title: "Transcripts stay on this computer"
                    detail: "Summaries are shared only when you choose to share them."
                    icon: SymbolTile { symbol: "lock"; tint: Tokens.Ink.success }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Tokens.scaled(6)
                Text {
                    text: "Invite code"
                    font: Tokens.Typo.calloutMedium
                    color: Tokens.Ink.secondary
                }
                RowLayout {
                    objectName: "signedInRow"
                    visible: !welcome.rules.fieldShown
                    Layout.preferredHeight: Tokens.scaled(36)
                    spacing: Tokens.scaled(8)
                    SymbolIcon {
                        name: "checkmark.circle.fill"
                        size: Tokens.scaled(15)
                        color: Tokens.Ink.success
                    }
                    Text {
                        text: "Signed in"
                        font: Tokens.Typo.font(15)
                        color: Tokens.Ink.primary
                    }
                }
                TextField {
                    id: field
                    objectName: "codeField"
                    visible: welcome.rules.fieldShown
                    enabled: welcome.rules.fieldEnabled
                    Layout.fillWidth: true
                    Layout.preferredHeight: Tokens.scaled(36)
                    leftPadding: Tokens.scaled(12)
                    rightPadding: Tokens.scaled(12)
                    text: welcome.code
                    onTextEdited: {
                        welcome.code = text
                        welcome.typedSinceFailure = true
                    }
                    placeholderText: "KST-XXXX-XX"
                    placeholderTextColor: Tokens.Ink.tertiary
                    color: Tokens.Ink.primary
                    font: Tokens.Typo.font(15)
                    // Taken here, so the page's default action doesn't submit a second time.
                    Keys.onReturnPressed: welcome.submit()
                    Keys.onEnterPressed: welcome.submit()
                    background: Rectangle {
                        objectName: "codeBorder"
                        radius: Tokens.scaled(8)
                        color: Tokens.Fill.field
                        border.width: 1
                        border.color: welcome.rules.borderDanger ? Tokens.Ink.danger : Tokens.Stroke.strong
                    }
                    Component.onCompleted: if (welcome.rules.fieldShown) forceActiveFocus()
                }
                Text {
                    objectName: "hint"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: welcome.rules.hint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Tokens.Typo.callout
                    color: welcome.rules.hintDanger ? Tokens.Ink.danger : Tokens.Ink.tertiary
                }
            }

            footer: [
                Item { Layout.fillWidth: true },
                KButton {
                    id: welcomeForward
                    objectName: "forward"
                    kind: KButtonStyle.Primary
                    size: KButtonStyle.Large
                    text: welcome.rules.buttonLabel
                    enabled: welcome.rules.buttonEnabled
                    onClicked: welcome.submit()
                }
            ]
        }
    }

    Component {
        id: permissionsPage
        StepPage {
            id: permissions
            readonly property var ext: SetupRules.extensionRow(view.installer.state, view.installer.guiding,
                                                               view.installer.failureMessage,
                                                               view.installer.moduleNeedsReload)
            readonly property bool complete: SetupRules.permissionsComplete(view.model.microphoneAllowed(),
                                                                            view.model.cameraAllowed(),
                                                                            view.installer.state)
            title: "Allow access"
            detail: "Quillo needs these to take notes during your meetings and show answers in your video."
            defaultButton: permissionsForward

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Tokens.scaled(10)
                // Linux asks no camera or microphone permission: both are allowed.
                StepRow {
                    title: "Microphone"
                    detail: "Quillo needs microphone access to take notes during your meetings."
                    icon: SymbolTile { symbol: "mic.fill"; tint: Tokens.Ink.warning; filled: true }
                    trailing: Badge { kind: Badge.Allowed }
                }
                StepRow {
                    title: "Camera"
                    detail: "Quillo needs camera access to show answers in your video."
                    icon: SymbolTile { symbol: "video.fill"; tint: Tokens.Ink.success; filled: true }
                    trailing: Badge { kind: Badge.Allowed }
                }
                StepRow {
                    objectName: "extensionRow"
                    title: "Turn on the Quillo camera"
                    detail: permissions.ext.detail
                    icon: SymbolTile { symbol: "web.camera.fill"; tint: Tokens.Ink.accent; filled: true }
                    trailing: [
                        BusyIndicator {
                            visible: permissions.ext.control === "progress"
                            running: visible
                            implicitWidth: Tokens.scaled(20)
                            implicitHeight: Tokens.scaled(20)
                        },
                        Badge {
                            visible: permissions.ext.control === "allowed"
                            kind: Badge.Allowed
                        },
                        KButton {
                            objectName: "extensionButton"
                            visible: permissions.ext.control === "button"
                            kind: KButtonStyle.Primary
                            size: KButtonStyle.Large
                            text: permissions.ext.buttonLabel
                            onClicked: {
                                if (permissions.ext.action === "openSettingsPane")
                                    view.installer.openSettingsPane()
                                else
                                    view.installer.openExtensionSettings()
                            }
                        }
                    ]
                }
            }

            footer: [
                KButton {
                    kind: KButtonStyle.Link
                    size: KButtonStyle.Large
                    text: "Back"
                    onClicked: view.onboarding.back()
                },
                Item { Layout.fillWidth: true },
                KButton {
                    id: permissionsForward
                    objectName: "forward"
                    kind: KButtonStyle.Primary
                    size: KButtonStyle.Large
                    text: "Continue"
                    enabled: permissions.complete
                    onClicked: view.onboarding.next()
                }
            ]
        }
    }

    Component {
        id: tryPage
        StepPage {
            title: "Try it"
            detail: "Say “Quillo, what’s 18% of 4.2 million?” and the answer appears in your video."
            blockSpacing: 16
            defaultButton: tryForward

            // The page counts as the "onboarding" preview while it is on screen.
            Component.onCompleted: view.model.setPreviewOpen("onboarding", true)
            Component.onDestruction: view.model.setPreviewOpen("onboarding", false)

            PreviewPane {
                objectName: "preview"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Tokens.scaled(560)
                Layout.preferredHeight: Tokens.scaled(315)
                compositor: view.model.compositor
                overlay: view.model.overlay
                meetingOpen: view.model.meetings.liveID !== ""
                practice: view.model.previewing
            }
            StepRow {
                title: "Choose Quillo as your camera in Zoom, Meet or Teams"
                detail: "Then turn off mirroring and virtual backgrounds, so answers read correctly."
                icon: SymbolTile { symbol: "video.badge.checkmark"; tint: Tokens.Ink.accent }
            }

            footer: [
                KButton {
                    objectName: "skip"
                    kind: KButtonStyle.Link
                    size: KButtonStyle.Large
                    text: "Skip"
                    onClicked: view.onboarding.next()
                },
                Item { Layout.fillWidth: true },
                KButton {
                    id: tryForward
                    objectName: "forward"
                    kind: KButtonStyle.Primary
                    size: KButtonStyle.Large
                    text: "Continue"
                    onClicked: view.onboarding.next()
                }
            ]
        }
    }

    Component {
        id: toolsPage
        StepPage {
            title: "Connect your tools"
            detail: "Quillo can look things up in these apps during a meeting. You can connect them later in Connectors."
            defaultButton: toolsDone

            ToolsStepModel {
                id: tools
            }

            // The rows grow with what their sign-ins say (a code, a reason); where
            // they'd be taller than the page has room for, they scroll, so the
            // footer keeps its height and Done stays whole.
            Flickable {
                id: toolScroller
                objectName: "toolList"
                Layout.fillWidth: true
                // Only a fill item gives way below its preferred height.
                Layout.fillHeight: true
                Layout.preferredHeight: contentHeight
                Layout.maximumHeight: contentHeight
                Layout.minimumHeight: Math.min(contentHeight, Tokens.scaled(120))
                clip: true
                contentWidth: width
                contentHeight: toolColumn.implicitHeight
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: toolScroller.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                // The row last pressed in, while the list isn't scrolled by hand.
                property string acting: ""
                onMovementStarted: acting = ""

                // That row stays in view with what it says as it grows (a code to
                // enter, why it failed). The rows and the column settle over a few
                // passes: each change tries again, and a row not yet inside the
                // column waits.
                onContentHeightChanged: reveal()
                onHeightChanged: reveal()
                function reveal() {
                    if (acting === "")
                        return;
                    for (let i = 0; i < toolRows.count; ++i) {
                        const row = toolRows.itemAt(i);
                        if (!row || row.modelData.id !== acting)
                            continue;
                        const bottom = row.y + row.height;
                        if (bottom > contentHeight)
                            return;
                        if (bottom > contentY + height)
                            contentY = Math.max(0, bottom - height);
                        if (row.y < contentY)
                            contentY = row.y;
                        return;
                    }
                }

                ColumnLayout {
                    id: toolColumn
                    width: toolScroller.width
                    spacing: Tokens.scaled(10)
                    // By count, not by the list: a new list would make every row
                    // anew and drop the keyboard's focus from the button just pressed.
                    Repeater {
                        id: toolRows
                        model: tools.rows.length
                        StepRow {
                            id: toolRow
                            required property int index
                            readonly property var modelData: tools.rows[index]
                            // Connect, Cancel and Copy Code come and go as a sign-in starts
                            // and ends: one that hides while it holds the keyboard's focus
                            // hands it, ring and all, to whichever of Connect and Cancel
                            // now shows, or, once connected, to the next row's control, so
                            // it isn't dropped from the page. What shows is read from the
                            // store, which the buttons' visibility may not have caught up with.
                            function handOn(from: Item) {
                                if (from.visible || !from.activeFocus || !toolRow.visible)
                                    return;
                                const control = tools.rows[index].control;
                                const next = control === "connect" ? connectButton
                                           : control === "signingIn" ? cancelButton
                                           : connectButton.nextItemInFocusChain(true);
                                if (next)
                                    next.forceActiveFocus(Qt.TabFocusReason);
                            }
                            onYChanged: toolScroller.reveal()
                            onHeightChanged: toolScroller.reveal()
                            objectName: "tool-" + modelData.id
                            title: modelData.title
                            detail: modelData.detail
                            icon: LogoTile {
                                size: 36
                                BrandLogo {
                                    size: 20
                                    asset: modelData.logo
                                    fallback: modelData.symbol
                                }
                            }
                            trailing: [
                                Badge {
                                    visible: modelData.control === "connected"
                                    kind: Badge.Connected
                                },
                                RowLayout {
                                    visible: modelData.control === "signingIn"
                                    spacing: Tokens.scaled(10)
                                    Badge {
                                        kind: Badge.SigningIn
                                    }
                                    KButton {
                                        id: cancelButton
                                        objectName: "cancel"
                                        kind: KButtonStyle.Secondary
                                        size: KButtonStyle.Large
                                        text: "Cancel"
                                        onClicked: {
                                            toolScroller.acting = modelData.id;
                                            tools.cancelSignIn(modelData.id);
                                        }
                                        onVisibleChanged: toolRow.handOn(this)
                                    }
                                },
                                KButton {
                                    id: connectButton
                                    objectName: "connect"
                                    visible: modelData.control === "connect"
                                    enabled: modelData.connectEnabled
                                    kind: modelData.connectPrimary ? KButtonStyle.Primary : KButtonStyle.Secondary
                                    size: KButtonStyle.Large
                                    text: "Connect"
                                    onClicked: {
                                        toolScroller.acting = modelData.id;
                                        tools.connectTool(modelData.id);
                                    }
                                    onVisibleChanged: toolRow.handOn(this)
                                }
                            ]

                            // The row says of its sign-in what the connector's card says: the
                            // browser's hint or GitHub's code while it runs, and why it failed.
                            ConnectorCardModel {
                                id: card
                                store: tools.store
                                connectorID: toolRow.modelData.id
                            }
                            below: [
                                RowLayout {
                                    objectName: "signInLine"
                                    Layout.fillWidth: true
                                    Layout.topMargin: Tokens.scaled(4)
                                    visible: card.trailing === "signingIn"
                                    spacing: Tokens.scaled(8)
                                    Text {
                                        objectName: "signInText"
                                        Layout.fillWidth: true
                                        text: card.actionText
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: Tokens.Typo.callout
                                        color: Tokens.Ink.primary
                                    }
                                    CopyCodeButton {
                                        objectName: "copyCode"
                                        code: card.userCode
                                        onVisibleChanged: toolRow.handOn(this)
                                    }
                                },
                                ConnectorMessage {
                                    objectName: "reason"
                                    Layout.fillWidth: true
                                    Layout.topMargin: Tokens.scaled(4)
                                    model: card
                                    font: Tokens.Typo.callout
                                }
                            ]
                        }
                    }
                }
            }

            KButton {
                objectName: "addServer"
                kind: KButtonStyle.Link
                text: "Add an MCP server…"
                onClicked: view.addServerRequested()
            }

            footer: [
                KButton {
                    objectName: "later"
                    kind: KButtonStyle.Link
                    size: KButtonStyle.Large
                    text: "Later"
                    onClicked: view.onboarding.finish()
                },
                Item { Layout.fillWidth: true },
                KButton {
                    id: toolsDone
                    objectName: "done"
                    kind: KButtonStyle.Primary
                    size: KButtonStyle.Large
                    text: "Done"
                    onClicked: view.onboarding.finish()
                }
            ]
        }
    }
}
