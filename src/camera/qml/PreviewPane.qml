import QtQuick
import Kestro.Camera
import Kestro.Design

// What the virtual camera sends, as the presenter sees it: the compositor's
// picture (or a placeholder), the chips that say who sees what, and the panel
// editor over the card page's panel. Fills the size it is given.
Item {
    id: pane

    // The compositor (preview, cameraState, selectedCameraName, showsCards) and the overlay host
    // (stage.panel, stage.panelScale, place, resetPlace).
    property var compositor: null
    property var overlay: null
    // A meeting is live; a practice preview is open (the cards run, nothing is saved).
    property bool meetingOpen: false
    property bool practice: false

    readonly property bool showsCards: compositor ? compositor.showsCards : false
    readonly property int cameraState: compositor ? compositor.cameraState : 0
    readonly property string cameraName: compositor ? compositor.selectedCameraName : ""
    readonly property var stage: overlay ? overlay.stage : null
    readonly property rect panel: stage ? stage.panel : Qt.rect(0, 0, 0, 0)
    readonly property real radius: Tokens.Radius.r12
    readonly property real inset: Tokens.Space.s10

    // The picture's surface, with the pane's shadow.
    ContinuousRect {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: pane.radius
        color: Qt.rgba(0.06, 0.06, 0.06, 1)
        shadowColor: Qt.rgba(0, 0, 0, 0.35)
        shadowRadius: 14
        shadowOffsetY: 6
    }

    PreviewImage {
        id: picture
        objectName: "picture"
        anchors.fill: parent
        radius: pane.radius
        visible: PreviewPaneRules.showsPicture(hasImage, pane.cameraState)
    }

    Binding {
        target: picture
        property: "image"
        when: pane.compositor !== null
        value: pane.compositor ? pane.compositor.preview : null
    }

    // Without a camera the picture is the plain backdrop (with the cards over it),
    // and the placeholder says why.
    Column {
        objectName: "placeholder"
        anchors.centerIn: parent
        spacing: Tokens.Space.s8
        visible: PreviewPaneRules.showsPlaceholder(picture.hasImage, pane.cameraState)

        SymbolIcon {
            objectName: "placeholderSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            name: PreviewPaneRules.placeholderSymbol(pane.cameraState)
            size: Tokens.Typo.font(23, Font.Light).pixelSize
            color: Tokens.Ink.secondary
        }

        Text {
            objectName: "placeholderText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: PreviewPaneRules.placeholderText(pane.cameraState)
            font: Tokens.Typo.font(13, Font.Normal)
            color: Tokens.Ink.secondary
            textFormat: Text.PlainText
        }

        Text {
            objectName: "placeholderDetail"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: text !== ""
            text: PreviewPaneRules.placeholderDetail(pane.cameraState, pane.cameraName)
            font: Tokens.Typo.font(12, Font.Normal)
            color: Tokens.Ink.secondary
            textFormat: Text.PlainText
        }
    }

    // Made afresh each time it appears, so a drag's state never outlives it.
    Loader {
        id: editorLoader
        anchors.fill: parent
        active: PreviewPaneRules.showsEditor(pane.showsCards, pane.panel)
        opacity: active ? 1 : 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }
        sourceComponent: PanelEditor {
            objectName: "panelEditor"
            pagePanel: pane.panel
            pageScale: pane.stage ? pane.stage.panelScale : 1
            paneSize: Qt.size(pane.width, pane.height)
            onCommitted: (cx, cy, scale) => pane.overlay.place(cx, cy, scale)
            onResetRequested: pane.overlay.resetPlace()
        }
    }

    Row {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: pane.inset
        spacing: Tokens.Space.s6

        Chip {
            objectName: "othersSeeChip"
            anchors.verticalCenter: parent.verticalCenter
            symbol: "eye"
            text: "What others see"
        }
        FadingChip {
            objectName: "practiceChip"
            anchors.verticalCenter: parent.verticalCenter
            shown: PreviewPaneRules.showsPracticeChip(pane.meetingOpen, pane.practice)
            symbol: "waveform"
            text: "Practice, not saved"
        }
    }

    Column {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: pane.inset
        spacing: Tokens.Space.s6

        FadingChip {
            objectName: "cardsHiddenChip"
            anchors.right: parent.right
            shown: PreviewPaneRules.showsCardsHiddenChip(pane.meetingOpen, pane.practice, pane.showsCards)
            symbol: "eye.slash"
            text: "Cards hidden"
        }
        FadingChip {
            objectName: "onlyYouChip"
            anchors.right: parent.right
            shown: PreviewPaneRules.showsOnlyYouChip(pane.meetingOpen, pane.practice)
            symbol: "person.crop.rectangle"
            text: "Only you, no cards"
        }
    }

    ContinuousRect {
        anchors.fill: parent
        radius: pane.radius
        borderColor: Qt.rgba(1, 1, 1, 0.08)
        borderWidth: 1
    }

    component FadingChip: Chip {
        property bool shown: false
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }
    }
}
