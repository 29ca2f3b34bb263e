import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Camera
import Kestro.Design
import Kestro.Listening
import Kestro.Pages.Layout
import Kestro.Setup

// The console's settings page. Every setting lives with the service that owns
// it, so a change made elsewhere shows here at once and one made here takes
// effect at once. The rules come from SetupRules and SettingsPageModel.
Item {
    id: settings
    objectName: "settingsPage"

    // The meetings were deleted ("Delete All").
    signal deleteAll()

    readonly property SettingsPageModel page: pageModel
    // The root object. What it answers by calls is read again on its change notice.
    readonly property var model: pageModel.model
    // Untyped: its preview is a QImage, which QML hands on without knowing the type.
    readonly property var compositor: pageModel.compositor
    readonly property ExtensionInstaller installer: model ? model.installer : null
    readonly property SpeechStreamer callAudio: model ? model.callAudio : null
    property int revision: 0
    readonly property bool cameraAllowed: {
        settings.revision
        return model ? model.cameraAllowed() : false
    }
    readonly property bool microphoneAllowed: {
        settings.revision
        return model ? model.microphoneAllowed() : false
    }
    readonly property var column: PageLayout.column(width, Tokens.scaled(640), Tokens.Page.leading,
                                                    Tokens.Page.trailing)

    SettingsPageModel {
        id: pageModel
        onDeleteAll: settings.deleteAll()
    }

    Connections {
        target: settings.model
        function onChanged() { settings.revision++ }
    }

    Component.onCompleted: pageModel.loadMicrophones()

    // Asks for access: the root object's media type, camera (0) or microphone (1).
    function requestAccess(camera) {
        settings.model.requestAccess(camera ? 0 : 1)
    }

    function extensionAction(action) {
        if (action === "revealApp")
            settings.installer.revealApp()
        else if (action === "openSettingsPane")
            settings.installer.openSettingsPane()
        else
            settings.installer.openExtensionSettings()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            title: "Settings"
            detail: "These apply to every meeting."
            column: settings.column
        }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + Tokens.Page.bottom
            boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            // A control Tab reaches below or above the fold scrolls into view.
            function reveal(item) {
                let inside = item
                while (inside && inside !== content)
                    inside = inside.parent
                if (!inside)
                    return
                const box = item.mapToItem(content, 0, 0, item.width, item.height)
                const margin = Tokens.scaled(12)
                const most = Math.max(0, contentHeight - height)
                if (box.y - margin < contentY)
                    contentY = Math.max(0, box.y - margin)
                else if (box.y + box.height + margin > contentY + height)
                    contentY = Math.min(most, box.y + box.height + margin - height)
            }
            Connections {
                target: settings.Window.window
                function onActiveFocusItemChanged() { scroller.reveal(settings.Window.activeFocusItem) }
            }

            ColumnLayout {
                id: content
                x: settings.column.x
                width: settings.column.width
                spacing: Tokens.scaled(24)

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Tokens.scaled(8)
                    SectionLabel {
                        group: true
                        text: "Cards on camera"
                    }
                    RowGroup {
                        SettingRow {
                            title: "Cards on camera"
                            detail: "Answers, charts and fact-checks appear over your video"
                            KSwitch {
                                id: cardsSwitch
                                objectName: "cardsSwitch"
                                text: "Cards on camera"
                                onToggled: settings.compositor.showsCards = checked
                                Binding on checked {
                                    value: settings.compositor ? settings.compositor.showsCards : false
                                }
                            }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "With cards off, only the Quillo logo shows on camera. Quillo still writes the meeting notes."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Tokens.Typo.caption
                        color: Tokens.Ink.secondary
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Tokens.scaled(8)
                    SectionLabel {
                        group: true
                        text: "Camera & audio"
                    }
                    RowGroup {
                        SettingRow {
                            title: "Camera"
                            RowLayout {
                                PickerMenu {
                                    objectName: "cameraPicker"
                                    visible: pageModel.cameraMenu
                                    title: pageModel.cameraTitle
                                    entries: pageModel.cameraNames
                                    onPicked: index => pageModel.chooseCamera(index)
                                }
                                Text {
                                    objectName: "cameraText"
                                    visible: !pageModel.cameraMenu
                                    text: pageModel.cameraTitle
                                    textFormat: Text.PlainText
                                    font: Tokens.Typo.callout
                                    color: Tokens.Ink.secondary
                                }
                            }
                        }
                        SettingRow {
                            title: "Keep me on the left"
                            detail: "Finds you in the frame and keeps you on the left, so cards have room on the right"
                            KSwitch {
                                objectName: "keepLeftSwitch"
                                text: "Keep me on the left"
                                onToggled: settings.compositor.keepsMeLeft = checked
                                Binding on checked {
                                    value: settings.compositor ? settings.compositor.keepsMeLeft : false
                                }
                            }
                        }
                        SettingRow {
                            title: "Microphone"
                            PickerMenu {
                                objectName: "microphonePicker"
                                title: pageModel.microphoneTitle
                                firstEntry: "System default"
                                divider: pageModel.microphoneDivider
                                entries: pageModel.microphoneNames
                                onPicked: index => pageModel.chooseMicrophone(index)
                            }
                        }
                        SettingRow {
                            title: "System audio"
                            detail: "Lets Quillo hear the other people in the call"
                            KSwitch {
                                objectName: "systemAudioSwitch"
                                text: "System audio"
                                onToggled: settings.model.systemAudioOn = checked
                                Binding on checked {
                                    value: settings.model ? settings.model.systemAudioOn : false
                                }
                            }
                        }
                        SettingRow {
                            title: "Virtual camera preview"
                            detail: "See what others see: your video with Quillo cards on top"
                            RowLayout {
                                spacing: Tokens.scaled(12)
                                Rectangle {
                                    id: thumbnailFrame
                                    Layout.preferredWidth: Tokens.scaled(128)
                                    Layout.preferredHeight: Tokens.scaled(72)
                                    radius: Tokens.scaled(6)
                                    color: Tokens.BG.deep

                                    // The compositor makes pictures only for a view on screen:
                                    // the thumbnail counts as one while its window shows. It is
                                    // no preview of the app's, so it starts no practice.
                                    readonly property bool onScreen: settings.compositor !== null
                                                                     && Window.window !== null
                                                                     && Window.window.visible
                                                                     && Window.window.visibility !== Window.Minimized
                                    property var shownOn: null
                                    function showPicture(shown) {
                                        if (shown && shownOn === null) {
                                            shownOn = settings.compositor
                                            shownOn.setPictureShown("settings", true)
                                        } else if (!shown && shownOn !== null) {
                                            shownOn.setPictureShown("settings", false)
                                            shownOn = null
                                        }
                                    }
                                    onOnScreenChanged: showPicture(onScreen)
                                    Component.onCompleted: showPicture(onScreen)
                                    Component.onDestruction: showPicture(false)

                                    PreviewImage {
                                        id: thumbnail
                                        objectName: "thumbnail"
                                        anchors.fill: parent
                                        radius: parent.radius
                                        visible: settings.compositor !== null
                                                 && PreviewPaneRules.showsPicture(hasImage, settings.compositor.cameraState)
                                    }
                                    Binding {
                                        target: thumbnail
                                        property: "image"
                                        when: settings.compositor !== null
                                        value: settings.compositor ? settings.compositor.preview : null
                                    }
                                }
                                KButton {
                                    objectName: "openPreview"
                                    kind: KButtonStyle.Secondary
                                    size: KButtonStyle.Small
                                    text: "Open preview"
                                    onClicked: PreviewWindow.show()
                                }
                            }
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Tokens.scaled(8)
                    SectionLabel {
                        group: true
                        text: "Privacy & permissions"
                    }
                    RowGroup {
                        SettingRow {
                            title: "Camera"
                            StatusLabel {
                                objectName: "cameraPermission"
                                rules: SetupRules.permissionRow(settings.cameraAllowed)
                                primaryButton: true
                                onActivated: {
                                    if (rules.control === "button")
                                        settings.requestAccess(true)
                                    else
                                        pageModel.openPrivacySettings("Privacy_Camera")
                                }
                            }
                        }
                        SettingRow {
                            title: "Microphone"
                            StatusLabel {
                                objectName: "microphonePermission"
                                rules: SetupRules.permissionRow(settings.microphoneAllowed)
                                primaryButton: true
                                onActivated: {
                                    if (rules.control === "button")
                                        settings.requestAccess(false)
                                    else
                                        pageModel.openPrivacySettings("Privacy_Microphone")
                                }
                            }
                        }
                        SettingRow {
                            title: "Screen & system audio recording"
                            detail: "Needed to hear the call"
                            StatusLabel {
                                objectName: "callAudioPermission"
                                rules: SetupRules.callAudioRow(settings.callAudio !== null
                                                               && settings.callAudio.stateKind === SpeechStreamer.Denied)
                                onActivated: pageModel.openPrivacySettings("Privacy_ScreenCapture")
                            }
                        }
                        SettingRow {
                            title: "Quillo camera"
                            detail: "Lets Zoom, Meet and Teams use Quillo as a camera"
                            StatusLabel {
                                objectName: "extensionStatus"
                                rules: SetupRules.settingsExtensionRow(settings.installer ? settings.installer.state : 0)
                                onActivated: settings.extensionAction(rules.action)
                            }
                        }
                        SettingRow {
                            title: "Meeting history"
                            detail: "Transcripts stay on this computer"
                            KButton {
                                objectName: "deleteAll"
                                kind: KButtonStyle.Destructive
                                size: KButtonStyle.Small
                                text: "Delete all…"
                                enabled: pageModel.deleteAllEnabled
                                onClicked: pageModel.askDeleteAll()
                            }
                        }
                    }
                }
            }
        }
    }

    Dialog {
        id: confirmation
        objectName: "deleteAllConfirmation"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 2 * Tokens.Space.s24 : Tokens.Size.s420, Tokens.Size.s420)
        modal: true
        visible: pageModel.confirmingDelete
        closePolicy: Popup.CloseOnEscape
        padding: Tokens.Space.s20
        onClosed: pageModel.cancelDeleteAll()
        onOpened: cancelButton.forceActiveFocus()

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
                text: pageModel.deleteAllTitle
                textFormat: Text.PlainText
                font: Tokens.Typo.headline
                color: Tokens.Ink.primary
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "deleteAllMessage"
                Layout.fillWidth: true
                text: pageModel.deleteAllMessage
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Tokens.Space.s8

                KButton {
                    id: cancelButton
                    objectName: "deleteAllCancel"
                    text: "Cancel"
                    onClicked: pageModel.cancelDeleteAll()
                }
                KButton {
                    objectName: "deleteAllConfirm"
                    kind: KButtonStyle.Destructive
                    text: "Delete All"
                    onClicked: pageModel.confirmDeleteAll()
                }
            }
        }
    }
}
