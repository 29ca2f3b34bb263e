import QtQuick
import Kestro.Design
import Kestro.Ask

// What the dock shows while a conversation is open: the answer card above the field.
Column {
    id: sessionAsk

    property MeetingDockModel dock
    readonly property alias card: card
    readonly property alias field: field

    signal openLine(int line)
    signal reconnect(string connector)

    spacing: Tokens.scaled(10)

    AnswerCard {
        id: card
        width: sessionAsk.width
        turns: sessionAsk.dock ? sessionAsk.dock.turns : null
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
