import QtQuick
import Kestro.Design

// The small grey caption above a section; `group` picks the heavier, smaller face.
Text {
    property bool group: false

    textFormat: Text.PlainText
    font: group ? Tokens.Typo.sectionLabel : Tokens.Typo.captionMedium
    color: Tokens.Ink.secondary
}
