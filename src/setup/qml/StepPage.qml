import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Design

// One onboarding page: the title block and the page's blocks over a footer bar
// with the page's buttons.
ColumnLayout {
    id: page

    property string title
    property string detail
    property bool brand: false
    property real blockSpacing: 24
    default property alias content: body.data
    property alias footer: footerRow.data
    // The window's default action: Return and Enter press it, wherever on the page the
    // focus is, unless the focused control takes the key itself.
    property KButton defaultButton

    spacing: 0

    function pressDefault(event) {
        if (defaultButton && defaultButton.visible && defaultButton.enabled) {
            defaultButton.clicked()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }
    Keys.onReturnPressed: (event) => pressDefault(event)
    Keys.onEnterPressed: (event) => pressDefault(event)

    // The keys reach the page only while the focus is on it; a control of the page that
    // takes the focus as it comes (the invite code's field) keeps it, and so does a
    // question open over the page (an opened invite link), until it closes.
    property bool takesFocus: true
    function takeFocus() {
        if (!takesFocus)
            return
        for (let item = page.Window.activeFocusItem; item && item.visible; item = item.parent) {
            if (item === Overlay.overlay)
                return
            if (item === page) {
                takesFocus = false
                return
            }
        }
        takesFocus = false
        page.forceActiveFocus()
    }
    Timer {
        interval: 0
        running: true
        onTriggered: page.takeFocus()
    }
    Connections {
        target: page.Window.window
        enabled: page.takesFocus
        function onActiveFocusItemChanged() { page.takeFocus() }
    }

    ColumnLayout {
        id: body
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.topMargin: Tokens.scaled(44)
        Layout.leftMargin: Tokens.scaled(96)
        Layout.rightMargin: Tokens.scaled(96)
        Layout.bottomMargin: Tokens.scaled(24)
        spacing: Tokens.scaled(page.blockSpacing)

        RowLayout {
            visible: page.brand
            spacing: Tokens.scaled(10)
            AppIcon {
                objectName: "brandIcon"
                Layout.preferredWidth: Tokens.scaled(40)
                Layout.preferredHeight: Tokens.scaled(40)
            }
            Text {
                text: "Quillo"
                font: Tokens.Typo.font(21, Font.DemiBold)
                color: Tokens.Ink.primary
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Tokens.scaled(8)
            Text {
                objectName: "pageTitle"
                text: page.title
                font: Tokens.Typo.largeTitle
                color: Tokens.Ink.primary
            }
            Text {
                Layout.fillWidth: true
                visible: page.detail.length > 0
                text: page.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Tokens.Typo.font(15)
                color: Tokens.Ink.secondary
            }
        }
    }

    Item {
        Layout.fillHeight: true
    }

    Rule {
        Layout.fillWidth: true
    }

    RowLayout {
        id: footerRow
        Layout.fillWidth: true
        Layout.preferredHeight: Tokens.scaled(64)
        // The page's blocks give way first: the buttons keep their bar.
        Layout.minimumHeight: Tokens.scaled(64)
        Layout.leftMargin: Tokens.scaled(20)
        Layout.rightMargin: Tokens.scaled(20)
        spacing: Tokens.scaled(12)
    }
}
