import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as Basic
import QtQuick.Templates as T
import Kestro.Design
import Kestro.Meetings
import Kestro.Pages.Meeting

// The share button at the end of the tab row and its popover: publishes the meeting's
// summary as a link, shows and copies it, copies the summary as text, and stops sharing;
// and says what is still under way: the link being made, a Share still unanswered, the
// link being taken down. Its rules and view state live in ShareButtonModel.
Item {
    id: button

    property MeetingController meetings
    property string meetingID
    property bool live: false
    property NotesSharing sharing
    readonly property ShareButtonModel model: share
    readonly property alias popover: popover

    implicitWidth: Tokens.scaled(30)
    implicitHeight: Tokens.scaled(30)

    ShareButtonModel {
        id: share
        meetings: button.meetings
        meetingID: button.meetingID
        live: button.live
        sharing: button.sharing
        onChanged: button.followOpen()
    }

    function followOpen() {
        if (share.open && !popover.visible) {
            // A Share answered while the window is hidden opens nothing: the popover
            // would wait there for the window to show again, with its answer long past.
            if (!windowShown)
                share.open = false
            else
                popover.open()
        } else if (!share.open && popover.visible) {
            popover.keyed = windowShown && keyedInPopover()
            popover.close()
        }
    }

    // A popup outlives its window's hiding: the popover closes with the window, so
    // the window shown again (the app opened again, the tray) shows the page without
    // it and without the failure of a Share answered long before.
    readonly property bool windowShown: Window.visibility !== Window.Hidden
    onWindowShownChanged: {
        if (!windowShown)
            share.open = false
    }

    // Whether the focus is on one of the popover's controls and came there from the
    // keyboard: what closes the popover then (Space on Stop sharing, the link going
    // while the presenter tabs through it) follows a keyboard action.
    function keyedInPopover() {
        const focused = button.Window.activeFocusItem
        for (let item = focused; item; item = item.parent) {
            if (item === popover.contentItem)
                return focused.visualFocus === true
        }
        return false
    }

    T.AbstractButton {
        id: face
        objectName: "shareButton"
        anchors.fill: parent
        enabled: share.enabled
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        padding: 0
        Accessible.name: "Share notes"
        onClicked: share.share()

        FocusRing {
            controlRadius: Tokens.scaled(7)
        }

        readonly property color ink: !enabled ? Tokens.Ink.disabled : share.shared ? Tokens.Ink.accent
                                                                                    : Tokens.Ink.secondary

        background: ContinuousRect {
            radius: Tokens.scaled(7)
            color: !face.enabled ? "transparent"
                 : (face.down || share.open) ? Tokens.Fill.selected
                 : face.hovered ? Tokens.Fill.control : "transparent"
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        }

        contentItem: Item {
            SymbolIcon {
                objectName: "shareIcon"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -1
                visible: !share.spinner
                name: "square.and.arrow.up"
                size: Tokens.Typo.font(15).pixelSize
                color: face.ink
            }

            Basic.BusyIndicator {
                objectName: "shareSpinner"
                anchors.centerIn: parent
                width: Tokens.scaled(20)
                height: Tokens.scaled(20)
                padding: 0
                scale: 0.7
                visible: share.spinner
                running: share.spinner
                palette.dark: Tokens.Ink.secondary
            }
        }
    }

    // On the outer item, so a disabled button still tells why.
    Tooltip {
        objectName: "shareTooltip"
        text: share.tooltip
        alignment: Qt.AlignRight
    }

    Popup {
        id: popover
        objectName: "sharePopover"
        // Under the button, its trailing edge on the button's.
        x: button.width - width
        y: button.height + Tokens.scaled(6)
        width: Tokens.scaled(340)
        topPadding: Tokens.scaled(14)
        leftPadding: Tokens.scaled(6)
        rightPadding: Tokens.scaled(6)
        bottomPadding: Tokens.scaled(6)
        // Escape reaches it only with the focus. A press on the button itself leaves it
        // open; the button's click decides.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // The focus goes back to the button as the popover closes, and after a keyboard
        // action the ring comes with it. The closing popup hands the focus back first,
        // which leaves the button focused without its ring, and the focus it already
        // holds can't be taken again with another reason: the reason is set as it stands.
        property bool keyed: false
        onClosed: {
            share.open = false
            if (!keyed)
                return
            keyed = false
            face.forceActiveFocus(Qt.TabFocusReason)
            face.focusReason = Qt.TabFocusReason
        }
        // Its content is made as it first opens, before it shows, then kept: every
        // page had its texts laid out, and most pages are never shared.
        property bool made: false
        onAboutToShow: {
            made = true
            keyed = false
        }

        background: ContinuousRect {
            radius: Tokens.scaled(12)
            color: Tokens.Ink.panel
            borderColor: Qt.rgba(1, 1, 1, 0.1)
            borderWidth: 1
        }

        contentItem: Loader {
            active: popover.made
            // Escape closes the popover from the keyboard, so the focus goes back to the
            // button with its ring, as after Space on Stop sharing. The key passes up
            // through here to the popup, which closes on it; the popover's focus is held
            // here rather than on the popup itself, so the key passes here also before
            // Tab has reached any of its controls.
            focus: true
            Keys.onEscapePressed: event => {
                popover.keyed = true
                event.accepted = false
            }
            sourceComponent: Column {
                spacing: 0

                Column {
                    x: Tokens.scaled(10)
                    width: parent.width - 2 * Tokens.scaled(10)
                    spacing: Tokens.scaled(10)

                    Column {
                        width: parent.width
                        spacing: Tokens.scaled(3)
                        Text {
                            text: "Share notes"
                            textFormat: Text.PlainText
                            font: Tokens.Typo.bodyStrong
                            color: Qt.rgba(1, 1, 1, 0.92)
                        }
                        Text {
                            width: parent.width
                            text: "The summary and what Quillo did. No transcript."
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: Tokens.Typo.font(12.5)
                            color: Tokens.Ink.secondary
                        }
                    }

                    LinkField {
                        objectName: "linkField"
                        width: parent.width
                        visible: share.showsLink
                        text: share.displayedLink
                        copied: share.linkCopied
                        onClicked: share.copyLink()
                    }

                    Text {
                        objectName: "shareNotice"
                        width: parent.width
                        visible: share.notice !== ""
                        text: share.notice
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Tokens.Typo.callout
                        color: Tokens.Ink.secondary
                    }

                    Text {
                        objectName: "shareError"
                        width: parent.width
                        visible: share.hasError
                        text: share.error
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Tokens.Typo.callout
                        color: Tokens.Ink.danger
                    }
                }

                Item { width: 1; height: Tokens.scaled(12) }

                MenuRow {
                    objectName: "copyText"
                    title: share.textCopied ? "Copied" : "Copy as text"
                    symbol: share.textCopied ? "checkmark" : "doc.plaintext"
                    tint: share.textCopied ? Tokens.Ink.success : undefined
                    enabled: share.canCopySummary
                    onClicked: share.copySummary()
                }

                MenuSeparator {
                    visible: share.showsLink
                }

                MenuRow {
                    objectName: "stopSharing"
                    visible: share.showsLink
                    title: "Stop sharing"
                    iconComponent: UnlinkIcon {}
                    tint: Tokens.Ink.danger
                    onClicked: share.stopSharing()
                }

                MenuRow {
                    objectName: "tryNow"
                    visible: share.canTryNow
                    title: "Try now"
                    symbol: "arrow.clockwise"
                    onClicked: share.tryNow()
                }

                MenuRow {
                    objectName: "tryAgain"
                    visible: share.canTryAgain
                    title: "Try again"
                    symbol: "arrow.clockwise"
                    onClicked: share.share()
                }
            }
        }
    }
}
