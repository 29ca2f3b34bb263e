import QtQuick
import Kestro.Design
import Kestro.Ask

// One question and what became of it: the question as a bubble at the trailing edge,
// then Quillo's column with the confirmation cards and the outcome line (the answer with
// its "Said at" links, the error, or the working line). Every text shows as plain text;
// the only links are the cited lines.
Item {
    id: turn

    // A row of AskTurnsModel: turnID, question, outcome, answer, error, working, cited, confirms.
    property string question
    property string outcome
    property string answer
    property string error
    property string working
    property var cited: []
    property var confirms
    property AskTurnsModel turns

    signal openLine(int line)
    signal reconnect(string connector)

    implicitHeight: stack.implicitHeight

    Column {
        id: stack
        width: turn.width
        spacing: Tokens.scaled(16)

        Item {
            objectName: "questionRow"
            width: parent.width
            height: bubble.height

            Item {
                id: bubble
                readonly property real padX: Tokens.scaled(16)
                readonly property real padY: Tokens.scaled(9)
                width: Math.min(questionText.implicitWidth, turn.width - Tokens.scaled(80) - 2 * padX) + 2 * padX
                height: questionText.height + 2 * padY
                x: parent.width - width

                // A capsule however many lines the question takes.
                ContinuousRect {
                    objectName: "bubble"
                    anchors.fill: parent
                    radius: height / 2
                    color: Tokens.Ink.accent
                }
                TextEdit {
                    id: questionText
                    objectName: "question"
                    x: bubble.padX
                    y: bubble.padY
                    width: bubble.width - 2 * bubble.padX
                    readOnly: true
                    selectByMouse: true
                    text: turn.question
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: Tokens.Typo.body
                    color: "white"
                    selectionColor: Qt.rgba(1, 1, 1, 0.3)
                    selectedTextColor: "white"
                }
            }
        }

        Column {
            objectName: "assistantColumn"
            width: parent.width
            spacing: Tokens.scaled(10)

            Text {
                text: "Quillo"
                textFormat: Text.PlainText
                font: Tokens.Typo.font(13, Font.DemiBold)
                color: Tokens.Ink.secondary
            }

            Repeater {
                model: turn.confirms
                delegate: ConfirmCard {
                    width: parent ? parent.width : 0
                    confirm: model
                    turns: turn.turns
                    onReconnect: (connector) => turn.reconnect(connector)
                }
            }

            Column {
                objectName: "answer"
                visible: turn.outcome === "answer"
                width: parent.width
                spacing: Tokens.scaled(10)

                TextEdit {
                    id: answerText
                    objectName: "answerText"
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    text: turn.answer
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: Tokens.Typo.font(15)
                    color: Tokens.Ink.primary
                    selectionColor: Tokens.Ink.accent
                    selectedTextColor: Tokens.Ink.bright

                    LineSpacing {
                        document: answerText.textDocument
                        extra: Tokens.scaled(4)
                    }
                }

                Row {
                    objectName: "citedLinks"
                    visible: turn.cited.length > 0
                    spacing: Tokens.scaled(14)

                    Repeater {
                        model: turn.cited
                        delegate: KButton {
                            objectName: "saidAt"
                            kind: KButtonStyle.Link
                            size: KButtonStyle.Small
                            text: modelData.label
                            onClicked: turn.openLine(modelData.line)
                            Tooltip { text: "Open the transcript at this line" }
                        }
                    }
                }
            }

            Text {
                objectName: "error"
                visible: turn.outcome === "error"
                width: parent.width
                text: turn.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.font(15)
                color: Tokens.Ink.secondary
            }

            Row {
                objectName: "working"
                visible: turn.outcome === "working"
                width: parent.width
                spacing: Tokens.scaled(8)

                ProgressMark {
                    anchors.verticalCenter: parent.verticalCenter
                    diameter: Tokens.scaled(12)
                }
                Text {
                    objectName: "workingText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - x
                    text: turn.working
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Tokens.Typo.font(15)
                    color: Tokens.Ink.tertiary
                }
            }
        }
    }
}
