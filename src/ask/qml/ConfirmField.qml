import QtQuick
import Kestro.Design
import Kestro.Ask

// One argument of a confirmation card: its caption, then the value as read-only text or,
// while the card is editing, as an editor whose every keystroke goes back to the session.
// The editor shows the raw value (a date in its stored form), the text its display form.
// A field the session never changes (the event a change goes by) stays text while editing.
Item {
    id: row

    property string callID
    property bool editing: false
    property string fieldKey
    property string label
    property string value
    property string display
    property bool multiline: false
    property bool readOnly: false
    property AskTurnsModel turns

    readonly property bool editorShown: editing && !readOnly

    readonly property real captionWidth: Math.max(Tokens.scaled(90), caption.implicitWidth)
    readonly property real valueX: captionWidth + Tokens.scaled(10)
    readonly property real valueWidth: width - valueX

    implicitHeight: Math.max(caption.implicitHeight, valueLoader.height)

    Text {
        id: caption
        objectName: "caption"
        width: row.captionWidth
        // Lines up with the value's first line.
        y: row.editorShown ? (row.multiline ? Tokens.scaled(4) : Tokens.scaled(3)) : 0
        text: row.label
        textFormat: Text.PlainText
        font: Tokens.Typo.callout
        color: Tokens.Ink.secondary
    }

    Loader {
        id: valueLoader
        x: row.valueX
        width: row.valueWidth
        height: implicitHeight
        sourceComponent: !row.editorShown ? shownText : (row.multiline ? multiEditor : singleEditor)
    }

    Component {
        id: shownText
        Item {
            readonly property int lineLimit: row.multiline ? 6 : 1
            // One line, or six, the last cut with an ellipsis: a TextEdit can't elide, so
            // it is given the text already cut, and takes its whole height.
            implicitHeight: fieldText.contentHeight
            clip: true

            TextEdit {
                id: fieldText
                objectName: "fieldText"
                width: parent.width
                readOnly: true
                selectByMouse: true
                text: TextCut.elided(row.display, font, width, parent.lineLimit)
                textFormat: TextEdit.PlainText
                wrapMode: row.multiline ? TextEdit.Wrap : TextEdit.NoWrap
                font: Tokens.Typo.body
                color: Tokens.Ink.primary
                selectionColor: Tokens.Ink.accent
                selectedTextColor: Tokens.Ink.bright
            }
        }
    }

    Component {
        id: singleEditor
        Item {
            implicitHeight: singleInput.implicitHeight + 2 * Tokens.scaled(3)
            ContinuousRect {
                anchors.fill: parent
                radius: Tokens.scaled(6)
                color: Tokens.Fill.field
            }
            TextInput {
                id: singleInput
                objectName: "singleEditor"
                x: Tokens.scaled(6)
                y: Tokens.scaled(3)
                width: parent.width - 2 * Tokens.scaled(6)
                text: row.value
                font: Tokens.Typo.body
                color: Tokens.Ink.primary
                selectionColor: Tokens.Ink.accent
                selectedTextColor: Tokens.Ink.bright
                selectByMouse: true
                clip: true
                onTextEdited: row.turns.setFieldValue(row.callID, row.fieldKey, text)
            }
        }
    }

    Component {
        id: multiEditor
        Item {
            implicitHeight: Math.min(Math.max(multiInput.contentHeight + 2 * Tokens.scaled(4), Tokens.scaled(56)),
                                     Tokens.scaled(120))
            ContinuousRect {
                anchors.fill: parent
                radius: Tokens.scaled(6)
                color: Tokens.Fill.field
            }
            Flickable {
                id: multiFlick
                anchors.fill: parent
                anchors.margins: Tokens.scaled(4)
                contentHeight: multiInput.contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                interactive: contentHeight > height

                TextEdit {
                    id: multiInput
                    objectName: "multiEditor"
                    width: multiFlick.width
                    text: row.value
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font: Tokens.Typo.body
                    color: Tokens.Ink.primary
                    selectionColor: Tokens.Ink.accent
                    selectedTextColor: Tokens.Ink.bright
                    selectByMouse: true
                    onTextChanged: if (text !== row.value) row.turns.setFieldValue(row.callID, row.fieldKey, text)
                    onCursorRectangleChanged: {
                        if (cursorRectangle.y < multiFlick.contentY)
                            multiFlick.contentY = cursorRectangle.y
                        else if (cursorRectangle.y + cursorRectangle.height > multiFlick.contentY + multiFlick.height)
                            multiFlick.contentY = cursorRectangle.y + cursorRectangle.height - multiFlick.height
                    }
                }
            }
        }
    }
}
