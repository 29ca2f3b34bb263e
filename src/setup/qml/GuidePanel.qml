import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kestro.Design

// The guide's floating window: the two commands that turn the Quillo camera on,
// each with a Copy button, a way to check again and a way to hide the guide.
// The controller sets the window's flags and place, and listens to its signals.
Window {
    id: panel

    // Set by the controller before the window is complete; copies a command.
    property QtObject controller

    signal reopenClicked
    signal hideClicked

    width: content.width
    height: content.implicitHeight
    color: Tokens.BG.window
    title: "Quillo camera"

    // The panel has no title bar: dragging it by its background moves it. The window
    // manager moves it where it can (the only way on Wayland); elsewhere it follows the
    // pointer.
    MouseArea {
        objectName: "panelBackground"
        anchors.fill: parent
        property point grab
        property point origin
        property bool following: false

        onPressed: (mouse) => {
            following = !panel.startSystemMove()
            grab = mapToGlobal(mouse.x, mouse.y)
            origin = Qt.point(panel.x, panel.y)
        }
        onPositionChanged: (mouse) => {
            if (!following)
                return
            const at = mapToGlobal(mouse.x, mouse.y)
            panel.x = origin.x + at.x - grab.x
            panel.y = origin.y + at.y - grab.y
        }
        onReleased: following = false
    }

    ColumnLayout {
        id: content
        width: Tokens.scaled(316)
        spacing: Tokens.scaled(14)

        Item {
            Layout.preferredHeight: Tokens.scaled(16) - parent.spacing
        }

        RowLayout {
            Layout.leftMargin: Tokens.scaled(16)
            Layout.rightMargin: Tokens.scaled(16)
            spacing: Tokens.scaled(8)

            FishLogo {
                size: 15
            }
            Text {
                Layout.fillWidth: true
                text: "Two steps left"
                font: Tokens.Typo.font(15, Font.DemiBold)
                color: Tokens.Ink.primary
            }
            // A plain button: the symbol alone, first in the panel's Tab order, pressed by
            // Space or Return like the panel's other buttons.
            T.AbstractButton {
                id: hideGuide
                objectName: "hideGuide"
                implicitWidth: symbol.implicitWidth
                implicitHeight: symbol.implicitHeight
                padding: 0
                focusPolicy: Qt.TabFocus
                Accessible.name: "Hide this guide"
                onClicked: panel.hideClicked()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                // Drawn as the button's own child: an id inside a deferred contentItem would
                // force it early.
                contentItem: null
                background: null
                SymbolIcon {
                    id: symbol
                    anchors.centerIn: parent
                    name: "xmark"
                    size: Tokens.scaled(11)
                    color: Tokens.Ink.secondary
                }
                // The symbol is small: the press counts a few points around it too.
                containmentMask: QtObject {
                    function contains(point: point): bool {
                        const margin = Tokens.scaled(4)
                        return point.x >= -margin && point.y >= -margin && point.x <= hideGuide.width + margin
                               && point.y <= hideGuide.height + margin
                    }
                }

                Tooltip {
                    text: "Hide this guide"
                }
                FocusRing {
                    controlRadius: Tokens.Radius.r4
                }
            }
        }

        GuideStep {
            Layout.leftMargin: Tokens.scaled(16)
            Layout.rightMargin: Tokens.scaled(16)
            Layout.fillWidth: true
            number: 1
            text: "Install the loopback camera: <b>sudo apt install v4l2loopback-dkms</b>"
            command: "sudo apt install v4l2loopback-dkms"
            onCopy: command => panel.controller.copyText(command)
        }

        GuideStep {
            Layout.leftMargin: Tokens.scaled(16)
            Layout.rightMargin: Tokens.scaled(16)
            Layout.fillWidth: true
            number: 2
            text: "Load it as the Quillo camera: <b>sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1</b>"
            command: "sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1"
            onCopy: command => panel.controller.copyText(command)
        }

        Text {
            objectName: "guideNote"
            Layout.leftMargin: Tokens.scaled(16)
            Layout.rightMargin: Tokens.scaled(16)
            Layout.fillWidth: true
            text: "To keep it after a restart, list v4l2loopback in /etc/modules-load.d and its options in "
                  + "/etc/modprobe.d. This closes by itself when the camera is on."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Tokens.Typo.font(12)
            color: Tokens.Ink.secondary
        }

        KButton {
            objectName: "checkAgain"
            Layout.leftMargin: Tokens.scaled(16)
            kind: KButtonStyle.Secondary
            size: KButtonStyle.Small
            text: "Check Again"
            onClicked: panel.reopenClicked()
        }

        Item {
            Layout.preferredHeight: Tokens.scaled(16) - parent.spacing
        }
    }
}
