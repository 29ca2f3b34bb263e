import QtQuick
import QtQuick.Layouts
import Kestro.Design
import Kestro.Meetings
import Kestro.Pages.Meeting

// The console's page when there is no meeting at all.
Item {
    id: empty

    // For what its store tells: a list emptied by a delete it couldn't finish,
    // or by a file it couldn't read, says so here.
    property MeetingController meetings

    signal start()
    signal connectCalendar()

    StoreNotices {
        objectName: "storeNotices"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Tokens.Page.leading
        anchors.rightMargin: Tokens.Page.trailing
        y: Tokens.Page.headerTop
        meetings: empty.meetings
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width, implicitWidth)
        spacing: Tokens.Space.s16

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Tokens.scaled(56)
            implicitWidth: Tokens.Size.s62
            implicitHeight: Tokens.Size.s62
            radius: width / 2
            color: Tokens.Fill.control

            SymbolIcon {
                anchors.centerIn: parent
                name: "video"
                size: Tokens.scaled(23)
                font.weight: Font.Medium
                color: Tokens.Ink.secondary
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Tokens.Space.s6

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "No meetings yet"
                textFormat: Text.PlainText
                font: Tokens.Typo.title
                color: Tokens.Ink.primary
            }

            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: Tokens.scaled(420)
                Layout.preferredWidth: Math.min(implicitWidth, Tokens.scaled(420))
                text: "Choose “Quillo” as your camera in Zoom, Meet or Teams. Your meetings, summaries and transcripts will show up here."
                textFormat: Text.PlainText
                font: Tokens.Typo.body
                color: Tokens.Ink.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: Tokens.scaled(56)
            spacing: Tokens.Space.s8

            KButton {
                objectName: "connectCalendar"
                kind: KButtonStyle.Secondary
                size: KButtonStyle.Pill
                text: "Connect your calendar"
                onClicked: empty.connectCalendar()
            }
            KButton {
                objectName: "startMeeting"
                kind: KButtonStyle.Primary
                size: KButtonStyle.Pill
                text: "Start a meeting"
                onClicked: empty.start()
            }
        }
    }
}
