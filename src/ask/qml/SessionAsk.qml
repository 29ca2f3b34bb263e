import QtQuick
import Kestro.Design
import Kestro.Ask

// What the dock shows while a conversation is open: the answer card above the field.
// The card rises from the bottom edge and fades in as `presence` goes from 0 to 1, and
// sinks and fades out as it goes back.
Column {
    id: sessionAsk

    property MeetingDockModel dock
    // 0: the card is gone below the field; 1: it is in place. The dock eases it.
    property real presence: 1
    readonly property alias card: card
    readonly property alias field: field

    signal openLine(int line)
    signal reconnect(string connector)

    spacing: Tokens.scaled(10)

    AnswerCard {
        id: card
        width: sessionAsk.width
        turns: sessionAsk.dock ? sessionAsk.dock.turns : null
        opacity: sessionAsk.presence
        transform: Translate {
            objectName: "cardSlide"
            y: (1 - sessionAsk.presence) * (card.height + sessionAsk.spacing)
        }
        onOpenLine: (line) => sessionAsk.openLine(line)
        onReconnect: (connector) => sessionAsk.reconnect(connector)
    }

    AskField {
        id: field
        width: sessionAsk.width
        text: sessionAsk.dock ? sessionAsk.dock.question : ""
        onTextChanged: if (sessionAsk.dock) sessionAsk.dock.question = text
        busy: sessionAsk.dock ? sessionAsk.dock.busy : false
        canSend: sessionAsk.dock ? sessionAsk.dock.canSend : false
        onSend: sessionAsk.dock.send()
    }
}
