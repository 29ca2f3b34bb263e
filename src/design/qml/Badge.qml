import QtQuick
import Kestro.Design
import QtQuick.Controls.Basic as Basic

// A status pill: Badge { kind: Badge.Connected }. It keeps its natural size whatever
// room it gets: it never stretches, wraps or truncates.
Item {
    id: badge

    enum Kind { Connected, Expired, SigningIn, Allowed, Live }

    property int kind: Badge.Connected

    readonly property bool pill: kind !== Badge.Live
    readonly property color foreground: {
        switch (kind) {
        case Badge.Connected:
        case Badge.Allowed:
            return Tokens.Ink.success
        case Badge.Expired:
            return Tokens.Ink.warning
        case Badge.SigningIn:
            return Qt.rgba(1, 1, 1, 0.7)
        default:
            return Tokens.Ink.danger
        }
    }
    readonly property color background: {
        switch (kind) {
        case Badge.Connected:
        case Badge.Allowed:
            return Color.withOpacity(Tokens.Ink.success, 0.18)
        case Badge.Expired:
            return Color.withOpacity(Tokens.Ink.warning, 0.22)
        case Badge.SigningIn:
            return Tokens.Fill.selected
        default:
            return Color.withOpacity(Tokens.Ink.danger, 0.16)
        }
    }
    readonly property string label: {
        switch (kind) {
        case Badge.Connected: return "Connected"
        case Badge.Expired: return "Sign-in expired"
        case Badge.SigningIn: return "Signing in\u2026"
        case Badge.Allowed: return "Allowed"
        default: return "LIVE"
        }
    }
    readonly property bool roomy: kind === Badge.Allowed
    readonly property real leadingPadding: roomy ? Tokens.scaled(10) : pill ? Tokens.scaled(6) : Tokens.scaled(5)
    readonly property real trailingPadding: roomy ? Tokens.scaled(10) : pill ? Tokens.scaled(8) : Tokens.scaled(5)
    readonly property real verticalPadding: roomy ? Tokens.scaled(4) : pill ? Tokens.scaled(3) : Tokens.scaled(2)

    implicitWidth: row.implicitWidth + leadingPadding + trailingPadding
    implicitHeight: row.implicitHeight + 2 * verticalPadding
    width: implicitWidth
    height: implicitHeight

    ContinuousRect {
        anchors.fill: parent
        radius: badge.pill ? height / 2 : Tokens.scaled(4)
        color: badge.background
    }

    Row {
        id: row
        x: badge.leadingPadding
        y: badge.verticalPadding
        spacing: badge.roomy ? Tokens.scaled(6) : Tokens.scaled(4)

        SymbolIcon {
            objectName: "symbol"
            visible: badge.kind === Badge.Connected || badge.kind === Badge.Expired
            anchors.verticalCenter: parent.verticalCenter
            name: badge.kind === Badge.Expired ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
            size: Tokens.scaled(11)
            color: badge.foreground
        }

        Item {
            objectName: "spinnerFrame"
            visible: badge.kind === Badge.SigningIn
            anchors.verticalCenter: parent.verticalCenter
            width: Tokens.scaled(12)
            height: Tokens.scaled(12)

            Basic.BusyIndicator {
                objectName: "spinner"
                anchors.centerIn: parent
                width: parent.width
                height: parent.height
                padding: 0
                scale: 0.8 * Tokens.scale
                running: badge.visible && badge.kind === Badge.SigningIn
                palette.dark: badge.foreground
            }
        }

        Rectangle {
            objectName: "dot"
            visible: badge.kind === Badge.Allowed
            anchors.verticalCenter: parent.verticalCenter
            width: Tokens.scaled(6)
            height: width
            radius: width / 2
            color: Tokens.Ink.success
        }

        Text {
            objectName: "text"
            anchors.verticalCenter: parent.verticalCenter
            text: badge.label
            textFormat: Text.PlainText
            font: {
                if (badge.kind !== Badge.Live)
                    return badge.roomy ? Tokens.Typo.calloutMedium : Tokens.Typo.captionMedium
                // The live badge is tracked out by half a point, not scaled.
                const f = Tokens.Typo.badge
                return Qt.font({ family: f.family, pixelSize: f.pixelSize, weight: f.weight,
                                 letterSpacing: 0.5 })
            }
            color: badge.foreground
        }
    }
}
