import QtQuick
import QtQuick.Controls
import Kestro.Design
import Kestro.Pages.Layout
import Kestro.Pages.Meeting

// The summary tab: the wrap-up's lead, decisions, next steps and topics; an older meeting's
// sections; or one of the writing, failed and empty views. Which one is the page's rule
// (MeetingPage.summaryView); everything from the meeting shows as plain text.
Flickable {
    id: tab

    property MeetingPage page
    property real bottomInset: 0
    // "Let Quillo do it" on a next step, with the step's text and the question it asks:
    // the step's own, with its owner and due date.
    signal doIt(string stepText, string question)

    readonly property var rows: page ? page.summary : ({})
    readonly property int view: page ? page.summaryView : 3

    contentWidth: width
    contentHeight: reading.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ReadingColumn {
        id: reading
        column: tab.page ? tab.page.column : ({ x: 0, width: 0 })
        topPadding: Tokens.scaled(28)
        bottomPadding: tab.bottomInset + Tokens.scaled(24)

        Loader {
            objectName: "summaryView"
            sourceComponent: [summaryView, legacyView, writingView, emptyView, failedView][tab.view]
        }
    }

    Component {
        id: summaryView

        Column {
            objectName: "summaryContent"
            spacing: Tokens.scaled(28)

            TextEdit {
                id: lead
                objectName: "summaryLead"
                width: parent.width
                text: tab.rows.lead || ""
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Tokens.Typo.lead
                color: Tokens.Ink.primary

                // The lead's lines stand 5 (scaled) further apart than the font's own.
                TextMarks {
                    document: lead.textDocument
                    lineHeight: leadMetrics.lineSpacing + Tokens.scaled(5)
                }
                FontMetrics {
                    id: leadMetrics
                    font: Tokens.Typo.lead
                }
            }

            SummaryBlock {
                objectName: "decisions"
                width: parent.width
                visible: decisionRows.count > 0
                title: "Decisions"

                Repeater {
                    id: decisionRows
                    model: tab.rows.decisions || []
                    SummaryItem {
                        required property var modelData
                        width: parent ? parent.width : 0
                        text: modelData.text
                        meta: modelData.meta
                    }
                }
            }

            SummaryBlock {
                objectName: "nextSteps"
                width: parent.width
                visible: stepRows.count > 0
                title: "Next steps"

                Repeater {
                    id: stepRows
                    model: tab.rows.nextSteps || []
                    Item {
                        id: stepRow
                        required property var modelData
                        width: parent ? parent.width : 0
                        implicitHeight: Math.max(stepItem.implicitHeight, accessory.implicitHeight)

                        SummaryItem {
                            id: stepItem
                            width: stepRow.width - accessory.width - (accessory.width > 0 ? Tokens.scaled(12) + Tokens.scaled(8) : 0)
                            glyph: stepRow.modelData.done ? "checkmark.circle.fill" : "circle"
                            tint: stepRow.modelData.done ? Tokens.Ink.accent : undefined
                            text: stepRow.modelData.text
                            meta: stepRow.modelData.meta
                        }

                        Item {
                            id: accessory
                            anchors.right: parent.right
                            width: done.visible ? done.implicitWidth : doIt.visible ? doIt.implicitWidth : 0
                            implicitHeight: done.visible ? done.implicitHeight : doIt.visible ? doIt.implicitHeight : 0
                            height: implicitHeight
                            // Lined up on the first line of the step's text.
                            y: done.visible ? stepItem.textItem.baselineOffset - done.baselineOffset
                                            : Math.max(0, stepItem.textItem.baselineOffset - doIt.height / 2 - Tokens.scaled(4))

                            Text {
                                id: done
                                objectName: "stepDone"
                                visible: stepRow.modelData.done
                                text: "Done"
                                textFormat: Text.PlainText
                                font: Tokens.Typo.calloutMedium
                                color: Tokens.Ink.tertiary
                            }

                            KButton {
                                id: doIt
                                objectName: "doIt"
                                visible: !stepRow.modelData.done && stepRow.modelData.doable
                                kind: KButtonStyle.Link
                                size: KButtonStyle.Small
                                text: "Let Quillo do it"
                                onClicked: tab.doIt(stepRow.modelData.text, stepRow.modelData.question)

                                Tooltip {
                                    text: "Quillo works out how, and asks you before it changes anything"
                                }
                            }
                        }
                    }
                }
            }

            SummaryBlock {
                objectName: "topics"
                width: parent.width
                visible: topicRows.count > 0
                title: "Topics"
                rowSpacing: Tokens.scaled(12)

                Repeater {
                    id: topicRows
                    model: tab.rows.topics || []
                    Column {
                        required property var modelData
                        width: parent ? parent.width : 0
                        spacing: Tokens.scaled(2)

                        TextEdit {
                            width: parent.width
                            text: modelData.title
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font: Tokens.Typo.headline
                            color: Tokens.Ink.primary
                        }
                        TextEdit {
                            width: parent.width
                            text: modelData.line
                            textFormat: TextEdit.PlainText
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font: Tokens.Typo.body
                            color: Tokens.Ink.secondary
                        }
                    }
                }
            }
        }
    }

    Component {
        id: legacyView

        Column {
            objectName: "legacyContent"
            spacing: Tokens.scaled(28)

            Repeater {
                model: tab.rows.sections || []
                SummaryBlock {
                    required property var modelData
                    width: parent ? parent.width : 0
                    title: modelData.title

                    Repeater {
                        model: modelData.items
                        SummaryItem {
                            required property var modelData
                            width: parent ? parent.width : 0
                            glyph: modelData.glyph
                            text: modelData.text
                            meta: modelData.meta
                        }
                    }
                }
            }
        }
    }

    Component {
        id: writingView

        Column {
            objectName: "writingView"
            spacing: Tokens.scaled(18)

            Column {
                spacing: Tokens.scaled(4)
                Text {
                    text: "Writing the summary…"
                    textFormat: Text.PlainText
                    font: Tokens.Typo.headline
                    color: Tokens.Ink.primary
                }
                Text {
                    text: "Usually under a minute after the meeting ends."
                    textFormat: Text.PlainText
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.secondary
                }
            }

            Column {
                id: bars
                width: parent.width
                spacing: Tokens.scaled(10)

                // Fades between 1 and 0.55 for as long as the view stays.
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    NumberAnimation { from: 1; to: 0.55; duration: 1100; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 0.55; to: 1; duration: 1100; easing.type: Easing.InOutQuad }
                }

                Repeater {
                    model: [640, 560, 600, 300]
                    ContinuousRect {
                        required property var modelData
                        width: Math.min(Tokens.scaled(modelData), bars.width)
                        height: Tokens.scaled(10)
                        radius: Tokens.scaled(5)
                        color: Tokens.Fill.control
                    }
                }
            }

            KButton {
                objectName: "writingOpenTranscript"
                kind: KButtonStyle.Secondary
                size: KButtonStyle.Pill
                text: "Open transcript"
                onClicked: tab.page.openTranscript()
            }
        }
    }

    Component {
        id: failedView

        Column {
            objectName: "failedView"
            spacing: Tokens.scaled(14)

            SymbolIcon {
                name: "exclamationmark.triangle.fill"
                size: Tokens.Typo.font(19).pixelSize
                color: Tokens.Ink.warning
            }

            Column {
                spacing: Tokens.scaled(4)
                Text {
                    text: "Couldn’t write the summary"
                    textFormat: Text.PlainText
                    font: Tokens.Typo.headline
                    color: Tokens.Ink.primary
                }
                Text {
                    text: "The transcript is saved on this computer, so nothing is lost."
                    textFormat: Text.PlainText
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.secondary
                }
            }

            Row {
                spacing: Tokens.scaled(8)
                KButton {
                    objectName: "retry"
                    kind: KButtonStyle.Primary
                    size: KButtonStyle.Pill
                    text: tab.page && tab.page.failure === 0 ? "Sign in again" : "Try again"
                    onClicked: tab.page.retry()
                }
                KButton {
                    objectName: "failedOpenTranscript"
                    kind: KButtonStyle.Secondary
                    size: KButtonStyle.Pill
                    text: "Open transcript"
                    onClicked: tab.page.openTranscript()
                }
            }
        }
    }

    Component {
        id: emptyView

        Column {
            objectName: "emptyView"
            readonly property bool hasTranscript: tab.page !== null && tab.page.hasLines
            spacing: Tokens.scaled(12)

            Text {
                objectName: "emptyTitle"
                text: parent.hasTranscript ? "No summary for this meeting" : "Nothing was said in this meeting"
                textFormat: Text.PlainText
                font: Tokens.Typo.headline
                color: Tokens.Ink.primary
            }
            Text {
                text: parent.hasTranscript ? "Continue it on camera and end it again to write one."
                                           : "Quillo writes a summary once there's something to summarize."
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
            }
            KButton {
                objectName: "emptyOpenTranscript"
                visible: parent.hasTranscript
                kind: KButtonStyle.Secondary
                size: KButtonStyle.Pill
                text: "Open transcript"
                onClicked: tab.page.openTranscript()
            }
        }
    }
}
