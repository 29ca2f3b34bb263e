import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestro.Connectors
import Kestro.Design
import Kestro.Pages.Layout

// The connectors page: search and kind chips over the connected, available and planned
// connectors, the warning for a card page too old to use them, the disconnect
// confirmation and the add-server sheet. The rules are ConnectorsPageModel's.
Item {
    id: page

    property ConnectorStore store
    // Whether the card page now loaded takes connected tools.
    property bool pageTakesConnectors: true
    readonly property ConnectorsPageModel model: pageModel
    readonly property bool adding: addSheet.visible

    readonly property var column: PageLayout.column(width, Tokens.scaled(1200), Tokens.Page.leading,
                                                    Tokens.Page.leading)
    readonly property int columns: PageLayout.columns(column.width, Tokens.scaled(280), Tokens.Space.s12)

    // A card whose sign-in goes through moves to Connected and is made anew there (so
    // is every card of a section whose list changed): the control that held the
    // keyboard goes with the old card, and the focus with it. It is given back where
    // Tab would have gone on from: the same control of the new card while it shows,
    // else the card's Disconnect, else what now stands at the card's old place (the
    // next card's Connect), ring and all.
    property var keyboardAt: null
    readonly property Item keyboardItem: Window.activeFocusItem
    onKeyboardItemChanged: {
        const item = keyboardItem;
        if (item && item.visible && item.activeFocusOnTab)
            keyboardAt = placeOf(item);
        else if (keyboardAt)
            regainKeyboard.start();
    }
    function placeOf(item: Item): var {
        for (let at = item; at; at = at.parent) {
            for (const section of [connectedSection, availableSection]) {
                const place = section.placeOf(at);
                if (place >= 0)
                    return {
                        section: section,
                        place: place,
                        connectorID: section.connectorIDs[place],
                        control: item.objectName
                    };
            }
        }
        return null;
    }
    function named(within: Item, name: string): Item {
        for (let i = 0; i < within.children.length; ++i) {
            const child = within.children[i];
            if (child.objectName === name)
                return child;
            const found = page.named(child, name);
            if (found)
                return found;
        }
        return null;
    }
    Timer {
        id: regainKeyboard
        interval: 0
        onTriggered: {
            const was = page.keyboardAt;
            page.keyboardAt = null;
            const now = page.keyboardItem;
            if (!was || !page.visible || (now && now.visible && now.activeFocusOnTab))
                return;
            const card = connectedSection.card(was.connectorID) ?? availableSection.card(was.connectorID);
            if (card) {
                for (const name of [was.control, "disconnectButton"]) {
                    const control = page.named(card, name);
                    if (control && control.visible) {
                        control.forceActiveFocus(Qt.TabFocusReason);
                        return;
                    }
                }
            }
            const spot = was.section.at(was.place);
            const next = spot ? spot.nextItemInFocusChain(true) : null;
            if (next)
                next.forceActiveFocus(Qt.TabFocusReason);
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Tokens.BG.window
    }

    ConnectorsPageModel {
        id: pageModel
        store: page.store
        pageTakesConnectors: page.pageTakesConnectors
        // The confirmation follows the model; however it closes, the model forgets it.
        onChanged: {
            if (pageModel.confirming && !confirm.visible)
                confirm.open()
            else if (!pageModel.confirming && confirm.visible)
                confirm.close()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            objectName: "header"
            Layout.fillWidth: true
            title: "Connectors"
            detail: "Connect your tools so Quillo can look things up and get things done in your meetings."
            column: page.column
        }

        Flickable {
            id: scroller
            objectName: "scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + Tokens.Page.bottom
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: content
                x: page.column.x
                width: page.column.width
                spacing: Tokens.Space.s22

                GridLayout {
                    objectName: "controls"
                    // One row when the field and the chips fit the column, else stacked.
                    readonly property bool fits: search.implicitWidth + Tokens.Space.s12 + chips.implicitWidth
                                                 <= page.column.width
                    columns: fits ? 2 : 1
                    columnSpacing: Tokens.Space.s12
                    rowSpacing: Tokens.Space.s10

                    SearchField {
                        id: search
                        objectName: "search"
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: Tokens.scaled(256)
                        placeholder: "Search connectors"
                        designHeight: 30
                        fontSize: 13
                        onTextChanged: pageModel.query = text
                    }

                    Row {
                        id: chips
                        objectName: "chips"
                        Layout.alignment: Qt.AlignVCenter
                        spacing: Tokens.Space.s6

                        KindChip {
                            objectName: "chip-All"
                            label: "All"
                            selected: pageModel.filter === ""
                            onChosen: pageModel.filter = ""
                        }
                        Repeater {
                            model: pageModel.kinds
                            delegate: KindChip {
                                required property string modelData
                                objectName: "chip-" + modelData
                                label: modelData
                                selected: pageModel.filter === modelData
                                onChosen: pageModel.filter = modelData
                            }
                        }
                    }
                }

                Item {
                    objectName: "warning"
                    Layout.fillWidth: true
                    visible: pageModel.showsWarning
                    implicitHeight: warningRow.implicitHeight + 2 * Tokens.Space.s10

                    ContinuousRect {
                        anchors.fill: parent
                        radius: Tokens.scaled(9)
                        color: Qt.rgba(Tokens.Ink.warning.r, Tokens.Ink.warning.g, Tokens.Ink.warning.b, 0.12)
                    }
                    RowLayout {
                        id: warningRow
                        x: Tokens.Space.s10
                        y: Tokens.Space.s10
                        width: parent.width - 2 * Tokens.Space.s10
                        spacing: Tokens.Space.s8

                        SymbolIcon {
                            Layout.alignment: Qt.AlignTop
                            name: "exclamationmark.triangle.fill"
                            size: Tokens.Typo.callout.pixelSize
                            color: Tokens.Ink.warning
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Connected, but not in use yet: these cards are too old to use connected accounts. Check for Card Updates in the Camera menu."
                            textFormat: Text.PlainText
                            font: Tokens.Typo.callout
                            color: Tokens.Ink.secondary
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ConnectorSection {
                    id: connectedSection
                    objectName: "connectedSection"
                    Layout.fillWidth: true
                    visible: pageModel.connectedIDs.length > 0
                    title: pageModel.connectedTitle
                    store: page.store
                    rules: pageModel
                    columns: page.columns
                    columnWidth: page.column.width
                    connectorIDs: pageModel.connectedIDs
                    onDisconnectRequested: (connectorID) => pageModel.requestDisconnect(connectorID)
                }

                ConnectorSection {
                    id: availableSection
                    objectName: "availableSection"
                    Layout.fillWidth: true
                    visible: pageModel.availableIDs.length > 0 || pageModel.showsCustomCard
                    title: "Available"
                    store: page.store
                    rules: pageModel
                    columns: page.columns
                    columnWidth: page.column.width
                    connectorIDs: pageModel.availableIDs
                    showsCustomCard: pageModel.showsCustomCard
                    onDisconnectRequested: (connectorID) => pageModel.requestDisconnect(connectorID)
                    onAddRequested: addSheet.open()
                }

                ConnectorSection {
                    objectName: "plannedSection"
                    Layout.fillWidth: true
                    visible: pageModel.plannedIDs.length > 0
                    title: "Planned · not in the app yet"
                    store: page.store
                    rules: pageModel
                    columns: page.columns
                    columnWidth: page.column.width
                    plannedIDs: pageModel.plannedIDs
                }

                Text {
                    objectName: "noMatch"
                    visible: pageModel.showsNoMatch
                    text: "No connectors match"
                    textFormat: Text.PlainText
                    font: Tokens.Typo.body
                    color: Tokens.Ink.tertiary
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "disconnectConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Tokens.Size.s360
        modal: true
        closePolicy: Popup.CloseOnEscape
        padding: Tokens.Space.s20
        onClosed: pageModel.cancelDisconnect()
        onOpened: confirmCancel.forceActiveFocus()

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
                objectName: "confirmTitle"
                Layout.fillWidth: true
                text: pageModel.confirmTitle
                textFormat: Text.PlainText
                font: Tokens.Typo.headline
                color: Tokens.Ink.primary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "confirmMessage"
                Layout.fillWidth: true
                text: pageModel.confirmMessage
                textFormat: Text.PlainText
                font: Tokens.Typo.callout
                color: Tokens.Ink.secondary
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: Tokens.Space.s8

                KButton {
                    id: confirmCancel
                    objectName: "confirmCancel"
                    text: "Cancel"
                    onClicked: confirm.close()
                }
                KButton {
                    objectName: "confirmDestroy"
                    kind: KButtonStyle.Destructive
                    text: pageModel.confirmButton
                    onClicked: pageModel.confirmDisconnect()
                }
            }
        }
    }

    AddServerSheet {
        id: addSheet
        objectName: "addServerSheet"
        store: page.store
    }
}
