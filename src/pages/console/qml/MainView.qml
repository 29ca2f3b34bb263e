import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Connectors
import Kestro.Core
import Kestro.Design
import Kestro.Meetings
import Kestro.Pages
import Kestro.Pages.Meeting
import Kestro.Setup

// The main window's root view: the onboarding until setup is done, then the console
// (the meeting sidebar, a one-point rule and the page). Its rules live in
// ConsoleView; this file only lays them out.
Item {
    id: main

    property MeetingController meetings
    property Account account
    property bool onboardingDone: false
    // What shows while setup is not done.
    property Component onboarding
    // The connectors' statuses, for the Connectors row.
    property var connectorStatuses: []
    // Why the microphone isn't being transcribed; empty while it is.
    property string listeningTrouble: ""
    property ConsoleNavigation navigation: MainWindow.navigation
    readonly property ConsoleView view: consoleView

    ConsoleView {
        id: consoleView
        objectName: "consoleView"
        meetings: main.meetings
        navigation: main.navigation
        account: main.account
        onboardingDone: main.onboardingDone
    }

    Rectangle {
        anchors.fill: parent
        color: Tokens.BG.window
    }

    Loader {
        anchors.fill: parent
        sourceComponent: main.onboardingDone ? consoleLayout : main.onboarding
    }

    Component {
        id: consoleLayout

        RowLayout {
            spacing: 0

            MeetingSidebar {
                objectName: "sidebar"
                Layout.preferredWidth: Tokens.scaled(248)
                Layout.fillHeight: true
                console: consoleView
                connectorStatuses: main.connectorStatuses
                topRowHeight: MainWindow.titlebarHeight
                onNewMeeting: MainWindow.startNewMeeting()
            }

            Rectangle {
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Tokens.Stroke.hairline
            }

            TooltipBounds {
                objectName: "page"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true

                Rectangle {
                    anchors.fill: parent
                    color: Tokens.BG.window
                }

                // One page item per shown page: another meeting gets a new page, with
                // its own tab, search and share state, and the same meeting keeps it.
                Repeater {
                    model: [consoleView.shownPage]

                    Loader {
                        id: pageLoader
                        required property string modelData
                        width: parent ? parent.width : 0
                        height: parent ? parent.height : 0
                        sourceComponent: {
                            // Until the store has read its list, "no meetings" would be a guess:
                            // the page stays empty.
                            if (modelData === "")
                                return main.meetings && !main.meetings.loaded ? null : noMeetings
                            if (modelData === "connectors")
                                return connectorsPage
                            if (modelData === "settings")
                                return settingsPage
                            return meetingPage
                        }

                        Component {
                            id: meetingPage
                            MeetingPageItem {
                                meetingID: pageLoader.modelData
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: noMeetings
        NoMeetingsView {
            objectName: "noMeetings"
            meetings: main.meetings
            onStart: MainWindow.startNewMeeting()
            onConnectCalendar: main.navigation.page = "connectors"
        }
    }

    // A meeting's page: its title, then the rest of it.
    component MeetingPageItem: Item {
        id: pageItem
        required property string meetingID

        MeetingTitle {
            id: meetingTitle
            objectName: "meetingTitle"
            // In the page's reading column, like the rest of its header.
            x: meetingDetail.page.column.x
            y: Tokens.Page.headerTop
            width: meetingDetail.page.column.width
            meetingID: pageItem.meetingID
            name: consoleView.shownName
            console: consoleView
        }

        MeetingDetail {
            id: meetingDetail
            objectName: "meetingDetail"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.top: meetingTitle.bottom
            anchors.topMargin: Tokens.scaled(3)
            meetings: main.meetings
            sharing: MainWindow.sharing
            listeningTrouble: main.listeningTrouble
            meetingID: pageItem.meetingID
            live: main.meetings !== null && main.meetings.liveID === pageItem.meetingID
            notesCaretAtEnd: consoleView.continuedID === pageItem.meetingID
            onReconnect: (connector) => {
                ConnectorsHost.reconnect(connector)
                main.navigation.page = "connectors"
            }
            onResumeOnboarding: MainWindow.resumeOnboarding()
        }
    }

    Component {
        id: connectorsPage
        ConnectorsPage {
            objectName: "connectorsPage"
            store: ConnectorsHost.store
            pageTakesConnectors: ConnectorsHost.pageTakesConnectors
        }
    }

    Component {
        id: settingsPage
        // After "Delete All" the console shows its default page.
        SettingsPage {
            onDeleteAll: main.navigation.page = ""
        }
    }

    // Made the first time it is wanted, then kept: most starts never see it, and
    // it was made and laid out with the window's first frame.
    Loader {
        id: setupAlertLoader
        active: false
        sourceComponent: setupAlertComponent
    }
    Binding {
        target: setupAlertLoader
        property: "active"
        value: true
        when: consoleView.refused && main.onboardingDone
        restoreMode: Binding.RestoreNone
    }

    Component {
        id: setupAlertComponent
        Dialog {
            id: setupAlert
            objectName: "setupAlert"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(parent ? parent.width - 2 * Tokens.Space.s24 : Tokens.Size.s420, Tokens.Size.s420)
            modal: true
            visible: consoleView.refused && main.onboardingDone
            closePolicy: Popup.CloseOnEscape
            padding: Tokens.Space.s20
            onClosed: consoleView.answerAlert(false)
            // Return answers "Finish Setup" as the alert comes; Tab reaches "Cancel".
            onOpened: alertFinish.forceActiveFocus()

            background: ContinuousRect {
                radius: Tokens.Radius.r12
                color: Tokens.BG.window
                borderColor: Tokens.Stroke.card
                borderWidth: 1
            }

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: Tokens.Space.s12

                Text {
                    Layout.fillWidth: true
                    text: "Finish setting up Quillo first"
                    textFormat: Text.PlainText
                    font: Tokens.Typo.headline
                    color: Tokens.Ink.primary
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "setupAlertText"
                    Layout.fillWidth: true
                    text: consoleView.alertMessage
                    textFormat: Text.PlainText
                    font: Tokens.Typo.callout
                    color: Tokens.Ink.secondary
                    wrapMode: Text.Wrap
                }

                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: Tokens.Space.s8

                    KButton {
                        id: alertCancel
                        objectName: "setupAlertCancel"
                        text: "Cancel"
                        onClicked: setupAlert.close()
                    }
                    KButton {
                        id: alertFinish
                        objectName: "setupAlertFinish"
                        kind: KButtonStyle.Primary
                        text: "Finish Setup"
                        onClicked: consoleView.answerAlert(true)
                    }
                }
            }
        }
    }
}
