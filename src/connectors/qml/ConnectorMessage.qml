import QtQuick
import Kestro.Connectors
import Kestro.Design

// A connector's message line: why its last sign-in failed, or what stands in its way
// now, in red for a failure and amber for the rest. The connector card and the
// onboarding's connector rows show the same line.
Text {
    property ConnectorCardModel model

    visible: text !== ""
    text: model ? model.message : ""
    textFormat: Text.PlainText
    font: Tokens.Typo.caption
    color: model && model.messageTone === "danger" ? Tokens.Ink.danger : Tokens.Ink.warning
    wrapMode: Text.Wrap
    maximumLineCount: 3
    elide: Text.ElideRight
}
