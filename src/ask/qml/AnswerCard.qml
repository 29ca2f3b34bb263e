import QtQuick
import Kestro.Design
import Kestro.Ask

// The floating card with every turn of the conversation. It grows with its content up to
// 420 and then scrolls; each change of the turns scrolls the newest one into view.
Item {
    id: card

    property AskTurnsModel turns

    signal openLine(int line)
    signal reconnect(string connector)

    readonly property real maxScroll: Tokens.scaled(420)
    readonly property alias scroller: scroller

    implicitHeight: Tokens.scaled(20) + scroller.height + Tokens.scaled(14) + hint.implicitHeight + Tokens.scaled(16)

    ContinuousRect {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: Tokens.scaled(18)
        color: Qt.rgba(Tokens.Ink.panel.r, Tokens.Ink.panel.g, Tokens.Ink.panel.b, 0.95)
        shadowColor: Qt.rgba(0, 0, 0, 0.45)
        shadowRadius: 18
        shadowOffsetY: 12
    }
    ContinuousRect {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: Tokens.scaled(18)
        color: Qt.rgba(Tokens.Ink.panel.r, Tokens.Ink.panel.g, Tokens.Ink.panel.b, 0.95)
        shadowColor: Qt.rgba(0, 0, 0, 0.25)
        shadowRadius: 3
        shadowOffsetY: 2
    }
    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.scaled(18)
        borderColor: Qt.rgba(1, 1, 1, 0.10)
        borderWidth: 1
    }

    Flickable {
        id: scroller
        objectName: "conversation"
        x: Tokens.scaled(20)
        y: Tokens.scaled(20)
        width: card.width - 2 * Tokens.scaled(20)
        height: Math.min(conversation.implicitHeight, card.maxScroll)
        contentWidth: width
        contentHeight: conversation.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: conversation
            width: scroller.width
            spacing: Tokens.scaled(18)

            Repeater {
                model: card.turns
                delegate: TurnView {
                    width: conversation.width
                    question: model.question
                    outcome: model.outcome
                    answer: model.answer
                    error: model.error
                    working: model.working
                    cited: model.cited
                    confirms: model.confirms
                    turns: card.turns
                    onOpenLine: (line) => card.openLine(line)
                    onReconnect: (connector) => card.reconnect(connector)
                }
            }

            Item {
                objectName: "end"
                width: 1
                height: 1
            }
        }

        NumberAnimation {
            id: scrollAnimation
            target: scroller
            property: "contentY"
            duration: 150
            easing.type: Easing.OutQuad
        }

        function scrollToEnd() {
            const end = Math.max(0, contentHeight - height)
            // A scroll under way may head for an end that the card's growth has since
            // moved (the content grows before the viewport does): it stops here.
            scrollAnimation.stop()
            if (Math.abs(contentY - end) < 0.5)
                return
            scrollAnimation.to = end
            scrollAnimation.start()
        }

        // A change of the turns lays out before the card knows its new height, so the
        // scroll follows the heights that the change brings.
        onContentHeightChanged: if (follow.running) scrollToEnd()
        onHeightChanged: if (follow.running) scrollToEnd()
    }

    Timer {
        id: follow
        interval: 300
    }

    // Every change of the turns, also one inside a card (Edit grows it into editors).
    Connections {
        target: card.turns
        function onTurnsChanged() { card.followTurns() }
    }

    function followTurns() {
        follow.restart()
        scrollSoon.restart()
    }

    // After the change has laid out.
    Timer {
        id: scrollSoon
        interval: 0
        onTriggered: scroller.scrollToEnd()
    }

    Text {
        id: hint
        objectName: "hint"
        x: Tokens.scaled(20)
        y: scroller.y + scroller.height + Tokens.scaled(14)
        text: "Only you see this answer · Esc to close"
        textFormat: Text.PlainText
        font: Tokens.Typo.caption
        color: Qt.rgba(1, 1, 1, 0.35)
    }
}
