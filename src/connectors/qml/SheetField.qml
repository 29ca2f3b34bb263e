import QtQuick
import QtQuick.Controls.Basic as Basic
import Kestro.Design

// The text fields of the connectors' sheets: plain, on the field fill with a strong rim.
Basic.TextField {
    id: field

    font: Tokens.Typo.body
    color: Tokens.Ink.primary
    placeholderTextColor: Tokens.Ink.tertiary
    selectionColor: Tokens.Ink.accent
    selectedTextColor: Tokens.Ink.bright
    leftPadding: Tokens.Space.s6
    rightPadding: Tokens.Space.s6
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    implicitHeight: Tokens.Size.s24
    selectByMouse: true

    background: ContinuousRect {
        implicitWidth: Tokens.Size.s120
        radius: Tokens.scaled(5)
        color: Tokens.Fill.field
        borderColor: Tokens.Stroke.strong
        borderWidth: 1
    }
}
