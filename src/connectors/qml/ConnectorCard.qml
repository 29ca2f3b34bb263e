import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Connectors
import Kestro.Design

// One connector's card: its logo, name and blurb, a badge or "Connect", and the status
// area with the sign-in under way, trouble, reconnect, the details and the actions.
// The rules are ConnectorCardModel's; disconnecting goes back to the page, which asks
// first.
Item {
    id: card

    property ConnectorStore store
    property string connectorID
    readonly property ConnectorCardModel model: cardModel
    readonly property bool choosingSlackApp: slackSheet.visible
    // The action row's buttons, as the model names them.
    readonly property var buttons: cardModel.buttons
    signal disconnectRequested()

    // A control that hides while it holds the keyboard's focus (a sign-in started or
    // ended under it) hands the focus on, ring and all, rather than keep it out of
    // sight: to Connect when that is back, else to the next of the card's controls
    // that shows, else to what follows the card. What shows is read from the model,
    // as the controls' own visibility may not have caught up with it yet.
    function handOn(from: Item) {
        // A card going out of sight takes nothing with it: the page sees to that.
        if (from.visible || !from.activeFocus || !card.visible)
            return;
        if (cardModel.trailing === "connect") {
            connectButton.forceActiveFocus(Qt.TabFocusReason);
            return;
        }
        const shown = cardModel.buttons;
        const controls = [connectButton, copyCodeButton, cancelButton, tryAgainButton, signInAgainButton,
                          allowRestButton, slackAppButton, disconnectButton];
        const names = ["", "copyCode", "cancel", "tryAgain", "signInAgain", "allowRest", "slackApp", "disconnect"];
        for (let i = controls.indexOf(from) + 1; i > 0 && i < controls.length; ++i) {
            if (shown.indexOf(names[i]) >= 0) {
                controls[i].forceActiveFocus(Qt.TabFocusReason);
                return;
            }
        }
        const next = disconnectButton.nextItemInFocusChain(true);
        if (next)
            next.forceActiveFocus(Qt.TabFocusReason);
    }

    implicitWidth: bento.implicitWidth
    implicitHeight: bento.implicitHeight

    ConnectorCardModel {
        id: cardModel
        store: card.store
        connectorID: card.connectorID
        hovering: hover.hovered
    }

    HoverHandler {
        id: hover
    }

    BentoCard {
        id: bento
        anchors.fill: parent
        style: cardModel.style === "connected" ? BentoStyle.Connected
             : cardModel.style === "expired" ? BentoStyle.Expired : BentoStyle.Available

        RowLayout {
            Layout.fillWidth: true
            spacing: 0

            LogoTile {
                Layout.alignment: Qt.AlignTop
                size: 32
                BrandLogo {
                    asset: cardModel.logo
                    fallback: cardModel.symbol
                    size: 18
                }
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: Tokens.Space.s8
            }
            Badge {
                objectName: "badge"
                Layout.alignment: Qt.AlignTop
                visible: cardModel.trailing !== "connect"
                kind: cardModel.trailing === "expired" ? Badge.Expired
                    : cardModel.trailing === "signingIn" ? Badge.SigningIn : Badge.Connected
            }
            // The tooltip sits beside the button, so a disabled button still explains itself.
            Item {
                Layout.alignment: Qt.AlignTop
                visible: cardModel.trailing === "connect"
                implicitWidth: connectButton.implicitWidth
                implicitHeight: connectButton.implicitHeight

                KButton {
                    id: connectButton
                    objectName: "connectButton"
                    anchors.fill: parent
                    size: KButtonStyle.Small
                    text: "Connect"
                    enabled: cardModel.connectEnabled
                    onClicked: cardModel.connectNow()
                    onVisibleChanged: card.handOn(this)
                }
                Tooltip {
                    text: cardModel.connectTooltip === "" ? undefined : cardModel.connectTooltip
                    alignment: Qt.AlignRight
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: Tokens.Space.s2
            spacing: Tokens.Space.s2

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: cardModel.title
                textFormat: Text.PlainText
                font: Tokens.Typo.bodyStrong
                color: Tokens.Ink.primary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                objectName: "blurb"
                Layout.fillWidth: true
                text: cardModel.blurb
                textFormat: Text.PlainText
                font: Tokens.Typo.caption
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
            }
        }

        ConnectorMessage {
            objectName: "message"
            Layout.fillWidth: true
            Layout.topMargin: Tokens.Space.s4
            model: cardModel
        }

        RowLayout {
            objectName: "actionRow"
            Layout.fillWidth: true
            Layout.topMargin: Tokens.Space.s4
            Layout.minimumHeight: Tokens.scaled(22)
            visible: cardModel.showsActionRow
            spacing: Tokens.Space.s8

            Text {
                objectName: "actionText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: cardModel.actionText
                textFormat: Text.PlainText
                font: Tokens.Typo.caption
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
                // What to do in the browser, or the code to enter, is read whole; the
                // details line of a connected card keeps to two lines.
                maximumLineCount: cardModel.trailing === "signingIn" ? undefined : 2
                elide: Text.ElideRight
            }
            CopyCodeButton {
                id: copyCodeButton
                objectName: "copyCodeButton"
                visible: card.buttons.indexOf("copyCode") >= 0
                code: cardModel.userCode
                onVisibleChanged: card.handOn(this)
            }
            KButton {
                id: cancelButton
                objectName: "cancelButton"
                visible: card.buttons.indexOf("cancel") >= 0
                size: KButtonStyle.Small
                text: "Cancel"
                onClicked: cardModel.cancelSignIn()
                onVisibleChanged: card.handOn(this)
            }
            KButton {
                id: tryAgainButton
                objectName: "tryAgainButton"
                visible: card.buttons.indexOf("tryAgain") >= 0
                size: KButtonStyle.Small
                text: "Try Again"
                onClicked: cardModel.reload()
                onVisibleChanged: card.handOn(this)
            }
            KButton {
                id: signInAgainButton
                objectName: "signInAgainButton"
                visible: card.buttons.indexOf("signInAgain") >= 0
                size: KButtonStyle.Small
                text: "Sign in again"
                // A custom server's token was typed, so it is typed again.
                onClicked: cardModel.asksForToken ? tokenSheet.open() : cardModel.connectNow()
                onVisibleChanged: card.handOn(this)
            }
            Item {
                visible: card.buttons.indexOf("allowRest") >= 0
                implicitWidth: allowRestButton.implicitWidth
                implicitHeight: allowRestButton.implicitHeight

                KButton {
                    id: allowRestButton
                    objectName: "allowRestButton"
                    anchors.fill: parent
                    size: KButtonStyle.Small
                    text: "Allow the Rest"
                    onClicked: cardModel.connectNow()
                    onVisibleChanged: card.handOn(this)
                }
                Tooltip {
                    text: cardModel.allowRestTooltip === "" ? undefined : cardModel.allowRestTooltip
                    alignment: Qt.AlignRight
                }
            }
            KButton {
                id: slackAppButton
                objectName: "slackAppButton"
                visible: card.buttons.indexOf("slackApp") >= 0
                kind: KButtonStyle.Link
                size: KButtonStyle.Small
                text: cardModel.slackLinkTitle
                onClicked: slackSheet.open()
                onVisibleChanged: card.handOn(this)
            }
            DisconnectButton {
                id: disconnectButton
                objectName: "disconnectButton"
                readonly property bool shown: card.buttons.indexOf("disconnect") >= 0
                // Shown at once, so the keyboard can reach it while it fades in.
                visible: shown || opacity > 0
                opacity: shown ? 1 : 0
                text: cardModel.disconnectLabel
                onClicked: card.disconnectRequested()
                onVisibleChanged: card.handOn(this)

                Behavior on opacity {
                    NumberAnimation {
                        duration: 120
                        easing.type: Easing.OutQuad
                    }
                }
            }
        }
    }

    SlackCompanyAppSheet {
        id: slackSheet
        store: card.store
    }

    Popup {
        id: tokenSheet
        objectName: "tokenSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Tokens.scaled(420)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        padding: Tokens.Space.s20
        onOpened: tokenField.text = ""

        background: ContinuousRect {
            radius: Tokens.Radius.r12
            color: Tokens.BG.window
            borderColor: Tokens.Stroke.card
            borderWidth: 1
        }

        Connections {
            target: cardModel
            function onTokenAccepted() { tokenSheet.close() }
        }

        ColumnLayout {
            width: parent.width
            spacing: Tokens.Space.s14

            Text {
                text: cardModel.title
                textFormat: Text.PlainText
                font: Tokens.Typo.font(14, Font.Bold)
                color: Tokens.Ink.primary
            }
            SheetField {
                id: tokenField
                objectName: "newTokenField"
                Layout.fillWidth: true
                placeholderText: "Token"
                echoMode: TextInput.Password
                onAccepted: cardModel.giveToken(text)
            }
            Text {
                objectName: "tokenError"
                Layout.fillWidth: true
                visible: cardModel.tokenError !== ""
                text: cardModel.tokenError
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: Tokens.Ink.danger
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Tokens.Space.s8

                Item {
                    Layout.fillWidth: true
                }
                KButton {
                    text: "Cancel"
                    onClicked: tokenSheet.close()
                }
                KButton {
                    objectName: "saveTokenButton"
                    kind: KButtonStyle.Primary
                    text: cardModel.checkingToken ? "Checking…" : "Save"
                    enabled: !cardModel.checkingToken
                    onClicked: cardModel.giveToken(tokenField.text)
                }
            }
        }
    }
}
