import QtQuick
import QtQuick.Layouts
import Kestro.Connectors
import Kestro.Design

// One section of the connectors page: its label over a grid of cards, `columns` at a
// time. The cards of a row share one height; empty fillers keep a short last row's
// cards at the column width.
ColumnLayout {
    id: section

    property string title
    property ConnectorStore store
    property ConnectorsPageModel rules
    property int columns: 2
    // The page's column width: the cells come from it rather than from the section's
    // own width, which the cells' widths would otherwise decide.
    property real columnWidth: 0
    property var connectorIDs: []
    property bool showsCustomCard: false
    property var plannedIDs: []
    signal disconnectRequested(string connectorID)
    signal addRequested()

    // Every cell is exactly one column wide, so the columns stay equal.
    readonly property real gap: Tokens.Space.s12
    readonly property real cellWidth: Math.max(0, (columnWidth - (columns - 1) * gap) / columns)
    readonly property int cardCount: connectorIDs.length + (showsCustomCard ? 1 : 0) + plannedIDs.length

    // The card of that connector, or null when this section doesn't show it.
    function card(connectorID: string): Item {
        for (let i = 0; i < cards.count; ++i) {
            const made = cards.itemAt(i);
            if (made && made.objectName === "card-" + connectorID)
                return made;
        }
        return null;
    }
    // The place of that card among this section's connector cards; -1 for any other item.
    function placeOf(item: Item): int {
        for (let i = 0; i < cards.count; ++i) {
            if (cards.itemAt(i) === item)
                return i;
        }
        return -1;
    }
    // What stands at that place among the connector cards: a card, or what follows
    // them when there are fewer.
    function at(place: int): Item {
        return place < cards.count ? cards.itemAt(place) : customCard;
    }

    spacing: Tokens.Space.s10

    SectionLabel {
        objectName: "sectionTitle"
        Layout.fillWidth: true
        group: true
        text: section.title
    }

    GridLayout {
        objectName: "grid"
        Layout.fillWidth: true
        columns: section.columns
        columnSpacing: section.gap
        rowSpacing: section.gap

        Repeater {
            id: cards
            model: section.connectorIDs
            delegate: ConnectorCard {
                required property string modelData
                objectName: "card-" + modelData
                Layout.preferredWidth: section.cellWidth
                Layout.maximumWidth: section.cellWidth
                Layout.fillHeight: true
                store: section.store
                connectorID: modelData
                onDisconnectRequested: section.disconnectRequested(modelData)
            }
        }

        CustomConnectorCard {
            id: customCard
            objectName: "customCard"
            visible: section.showsCustomCard
            Layout.preferredWidth: section.cellWidth
            Layout.maximumWidth: section.cellWidth
            Layout.fillHeight: true
            onAction: section.addRequested()
        }

        Repeater {
            model: section.plannedIDs
            delegate: PlannedCard {
                required property string modelData
                objectName: "planned-" + modelData
                Layout.preferredWidth: section.cellWidth
                Layout.maximumWidth: section.cellWidth
                Layout.fillHeight: true
                connector: section.rules ? section.rules.planned(modelData) : ({})
            }
        }

        Repeater {
            model: section.rules ? section.rules.fillers(section.cardCount, section.columns) : 0
            delegate: Item {
                objectName: "filler"
                Layout.preferredWidth: section.cellWidth
                Layout.maximumWidth: section.cellWidth
                Layout.preferredHeight: 1
                Layout.maximumHeight: 1
            }
        }
    }
}
