import QtQuick
import QtQuick.Layouts
import Kestro.Design

// A connector the app announces but can't connect yet. It only informs: its
// "Planned" button is drawn, not pressed.
BentoCard {
    id: card

    // { id, name, about, logo } as ConnectorsPageModel.planned gives it.
    property var connector: ({})

    style: BentoStyle.Planned

    RowLayout {
        Layout.fillWidth: true
        spacing: 0

        LogoTile {
            Layout.alignment: Qt.AlignTop
            size: 32
            BrandLogo {
                objectName: "logo"
                asset: card.connector.logo ?? ""
                fallback: "square.dashed"
                size: 18
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: Tokens.Space.s8
        }
        // Only the face: it takes no clicks and doesn't dim as a disabled button would.
        KButtonFace {
            objectName: "plannedButton"
            Layout.alignment: Qt.AlignTop
            kind: KButtonStyle.Secondary
            size: KButtonStyle.Small
            text: "Planned"
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: Tokens.Space.s2
        spacing: Tokens.Space.s2

        Text {
            Layout.fillWidth: true
            text: card.connector.name ?? ""
            textFormat: Text.PlainText
            font: Tokens.Typo.bodyStrong
            color: Tokens.Ink.primary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            text: card.connector.about ?? ""
            textFormat: Text.PlainText
            font: Tokens.Typo.caption
            color: Tokens.Ink.secondary
            wrapMode: Text.Wrap
        }
    }
}
