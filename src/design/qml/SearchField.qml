import QtQuick
import Kestro.Design
import QtQuick.Layouts
import QtQuick.Templates as T

// A rounded search box. The page owns the text:
//   SearchField { placeholder: "Search"; text: page.query; onTextChanged: page.query = text }
// `designHeight` and `fontSize` are design sizes (Item already has a `height`).
Item {
    id: field

    property string placeholder
    property alias text: input.text
    property real designHeight: 32
    property real fontSize: 14
    readonly property alias input: input

    readonly property real paddingX: Tokens.Space.s10

    implicitWidth: layout.implicitWidth + 2 * paddingX
    implicitHeight: Tokens.scaled(designHeight)

    ContinuousRect {
        anchors.fill: parent
        radius: Tokens.Radius.r8
        color: Tokens.Fill.field
        borderColor: Tokens.Stroke.hairline
        borderWidth: 1
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: field.paddingX
        anchors.rightMargin: field.paddingX
        spacing: Tokens.Space.s7

        SymbolIcon {
            Layout.alignment: Qt.AlignVCenter
            name: "magnifyingglass"
            size: Tokens.scaled(field.fontSize - 1)
            color: Tokens.Ink.tertiary
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitWidth: placeholderText.implicitWidth
            implicitHeight: input.implicitHeight

            Text {
                id: placeholderText
                objectName: "placeholder"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                visible: input.text.length === 0
                text: field.placeholder
                textFormat: Text.PlainText
                font: Tokens.Typo.font(field.fontSize)
                color: Tokens.Ink.tertiary
                elide: Text.ElideRight
            }

            TextInput {
                id: input
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                font: Tokens.Typo.font(field.fontSize)
                color: Tokens.Ink.primary
                selectionColor: Tokens.Ink.accent
                selectedTextColor: Tokens.Ink.bright
                selectByMouse: true
                activeFocusOnTab: true
                clip: true
                Accessible.role: Accessible.EditableText
                Accessible.name: field.placeholder
            }
        }

        T.AbstractButton {
            id: clearButton
            objectName: "clearButton"
            Layout.alignment: Qt.AlignVCenter
            visible: input.text.length > 0
            padding: 0
            focusPolicy: Qt.NoFocus
            implicitWidth: contentItem.implicitWidth
            implicitHeight: contentItem.implicitHeight
            Accessible.name: "Clear"
            // clear() keeps a binding the page may have on the text, unlike assigning "".
            onClicked: input.clear()
            contentItem: SymbolIcon {
                name: "xmark.circle.fill"
                size: Tokens.scaled(field.fontSize - 1)
                color: Tokens.Ink.tertiary
            }
            background: null
        }
    }

    FocusRing {
        controlRadius: Tokens.Radius.r8
        shown: input.activeFocus
    }
}
