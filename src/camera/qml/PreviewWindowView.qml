import QtQuick
import Kestro.Camera
import Kestro.Design

// The preview window: the pane across the width at 16:9, and under it at most
// one notice when something keeps the cards from the call. The controller
// (PreviewWindow) sizes the window; this reports the content's height to it.
Window {
    id: window

    required property var controller

    readonly property var compositor: controller.compositor
    readonly property var overlay: controller.overlay
    readonly property var notice: PreviewNotice.forState(overlay && overlay.stage ? overlay.stage.statusKind : 0,
                                                         overlay ? overlay.usesDevBundle() : false,
                                                         controller.meetingOpen,
                                                         compositor ? compositor.inUse : undefined,
                                                         controller.cameraModule)
    readonly property real laidOutHeight: PreviewWindowLayout.topInset + stack.height + PreviewWindowLayout.bottomMargin

    title: "Preview"
    color: Tokens.BG.window
    visible: false

    // Once the bindings have settled: the pane's height follows the width a step later.
    onLaidOutHeightChanged: report.restart()
    onWidthChanged: report.restart()

    // Positioners lay out when the window is next drawn, which may be after this
    // fires (the window not yet exposed): reported unlaid, the window would take
    // the height of empty content for a moment.
    Timer {
        id: report
        interval: 0
        onTriggered: {
            noticeText.forceLayout()
            noticeRow.forceLayout()
            stack.forceLayout()
            window.controller.layoutChanged(window.laidOutHeight, window.width)
        }
    }

    Column {
        id: stack
        x: PreviewWindowLayout.sideMargin
        y: PreviewWindowLayout.topInset
        width: Math.max(0, window.width - 2 * PreviewWindowLayout.sideMargin)
        spacing: PreviewWindowLayout.contentSpacing

        PreviewPane {
            objectName: "previewPane"
            width: stack.width
            height: Math.round(stack.width * 9 / 16)
            compositor: window.compositor
            overlay: window.overlay
            meetingOpen: window.controller.meetingOpen
            practice: window.controller.practice
        }

        Item {
            objectName: "notice"
            width: stack.width
            height: noticeRow.implicitHeight + 2 * Tokens.scaled(11)
            visible: window.notice.title !== undefined

            ContinuousRect {
                anchors.fill: parent
                radius: Tokens.Radius.r10
                color: Qt.rgba(Tokens.Ink.warning.r, Tokens.Ink.warning.g, Tokens.Ink.warning.b, 0.14)
                borderColor: Qt.rgba(Tokens.Ink.warning.r, Tokens.Ink.warning.g, Tokens.Ink.warning.b, 0.45)
                borderWidth: 1
            }

            Row {
                id: noticeRow
                x: Tokens.Space.s14
                y: Tokens.scaled(11)
                width: parent.width - 2 * Tokens.Space.s14
                spacing: Tokens.Space.s10

                SymbolIcon {
                    id: noticeSymbol
                    name: window.notice.symbol || ""
                    size: Tokens.Typo.font(15, Font.Normal).pixelSize
                    color: Tokens.Ink.warning
                }

                Column {
                    id: noticeText
                    width: noticeRow.width - noticeSymbol.width - noticeRow.spacing
                    spacing: Tokens.Space.s3

                    Text {
                        objectName: "noticeTitle"
                        width: parent.width
                        text: window.notice.title || ""
                        font: Tokens.Typo.bodyStrong
                        color: Tokens.Ink.primary
                        textFormat: Text.PlainText
                    }
                    Text {
                        objectName: "noticeDetail"
                        width: parent.width
                        text: window.notice.detail || ""
                        font: Tokens.Typo.callout
                        color: Tokens.Ink.secondary
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }
}
