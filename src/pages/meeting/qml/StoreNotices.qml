import QtQuick
import Kestro.Design
import Kestro.Meetings

// What the meeting store tells beside the page: why it can't save (while it
// can't), each file it set aside because it could not read it (until the
// presenter dismisses it), and a delete it hasn't finished (until it has).
Column {
    id: notices

    property MeetingController meetings

    Text {
        objectName: "saveTrouble"
        width: notices.width
        visible: text !== ""
        text: notices.meetings ? notices.meetings.saveTrouble : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Tokens.Typo.callout
        color: Tokens.Ink.warning
    }

    Repeater {
        model: notices.meetings ? notices.meetings.setAsideNotices : []

        Item {
            id: notice
            required property string modelData
            required property int index
            width: notices.width
            height: Math.max(sentence.implicitHeight, ok.implicitHeight)

            Text {
                id: sentence
                objectName: "setAsideNotice"
                width: notice.width - ok.width - Tokens.Space.s8
                text: notice.modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.callout
                color: Tokens.Ink.warning
            }

            KButton {
                id: ok
                objectName: "setAsideNoticeOK"
                anchors.right: parent.right
                kind: KButtonStyle.Link
                size: KButtonStyle.Small
                text: "OK"
                onClicked: notices.meetings.dismissSetAsideNotice(notice.index)
            }
        }
    }

    Text {
        objectName: "unfinishedDelete"
        width: notices.width
        visible: text !== ""
        text: notices.meetings ? notices.meetings.unfinishedDelete : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Tokens.Typo.callout
        color: Tokens.Ink.warning
    }
}
