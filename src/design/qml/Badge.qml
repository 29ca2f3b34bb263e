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
            return Qt.rgba(1, 1, 1, Tokens.Opacity.o70)
        default:
            return Tokens.Ink.danger
        }
    }
    readonly property color background: {
        switch (kind) {
        case Badge.Connected:
        case Badge.Allowed:
            return Color.withOpacity(Tokens.Ink.success, Tokens.Opacity.o18)
        case Badge.Expired:
            return Color.withOpacity(Tokens.Ink.warning, Tokens.Opacity.o22)
        case Badge.SigningIn:
            return Tokens.Fill.selected
        default:
            return Color.withOpacity(Tokens.Ink.danger, Tokens.Opacity.o16)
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
    readonly property real leadingPadding: roomy ? Tokens.Space.s10 : pill ? Tokens.Space.s6 : Tokens.Space.s5
    readonly property real trailingPadding: roomy ? Tokens.Space.s10 : pill ? Tokens.Space.s8 : Tokens.Space.s5
    readonly property real verticalPadding: roomy ? Tokens.Space.s4 : pill ? Tokens.Space.s3 : Tokens.Space.s2

    implicitWidth: row.implicitWidth + leadingPadding + trailingPadding
    implicitHeight: row.implicitHeight + 2 * verticalPadding
    width: implicitWidth
    height: implicitHeight

    ContinuousRect {
        anchors.fill: parent
        radius: badge.pill ? height / 2 : Tokens.Radius.r4
        color: badge.background
    }

    Row {
        id: row
        x: badge.leadingPadding
        y: badge.verticalPadding
        spacing: badge.roomy ? Tokens.Space.s6 : Tokens.Space.s4

        SymbolIcon {
            objectName: "symbol"
            visible: badge.kind === Badge.Connected || badge.kind === Badge.Expired
            anchors.verticalCenter: parent.verticalCenter
            name: badge.kind === Badge.Expired ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
            size: Tokens.Size.s11
            color: badge.foreground
        }

        Item {
            objectName: "spinnerFrame"
            visible: badge.kind === Badge.SigningIn
            anchors.verticalCenter: parent.verticalCenter
            width: Tokens.Size.s12
            height: Tokens.Size.s12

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
            width: Tokens.Size.s6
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
