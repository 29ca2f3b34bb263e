import QtQuick
import Kestro.Design
import QtQuick.Layouts

// Every control of the kit in every state, on the window background: the page the design
// test renders to PNG files so anyone can look at the kit.
Rectangle {
    id: gallery

    readonly property real margin: Tokens.Space.s24
    readonly property real sectionGap: Tokens.Space.s22
    readonly property real itemGap: Tokens.Space.s12

    color: Tokens.BG.window
    implicitWidth: Tokens.Size.s1100
    implicitHeight: page.implicitHeight + 2 * margin

    component Heading: Text {
        font: Tokens.Typo.headline
        color: Tokens.Ink.primary
        topPadding: Tokens.Space.s6
    }

    component Caption: Text {
        font: Tokens.Typo.caption
        color: Tokens.Ink.secondary
    }

    component Swatch: Column {
        id: swatchItem
        property color swatch
        property string name
        spacing: Tokens.Space.s4
        Rectangle {
            width: Tokens.Size.s64
            height: Tokens.Size.s28
            color: Tokens.BG.deep
            Rectangle {
                anchors.fill: parent
                color: swatchItem.swatch
                border.width: 1
                border.color: Tokens.Stroke.hairline
            }
        }
        Caption {
            text: swatchItem.name
        }
    }

    TooltipBounds {
        anchors.fill: parent

        ColumnLayout {
            id: page
            x: gallery.margin
            y: gallery.margin
            width: gallery.width - 2 * gallery.margin
            spacing: gallery.itemGap

            PageHeader {
                Layout.fillWidth: true
                title: "Kestro.Design"
                detail: "Tokens, buttons, tooltips, tabs, logos, badges, cards and page pieces, in every state."
                column: ({ x: 0, width: page.width })
            }

            // ── Colours ──────────────────────────────────────────────────────
            Heading { text: "Colours" }
            Flow {
                Layout.fillWidth: true
                spacing: gallery.itemGap
                Repeater {
                    model: [
                        ["BG.window", Tokens.BG.window], ["BG.sidebar", Tokens.BG.sidebar], ["BG.deep", Tokens.BG.deep],
                        ["Fill.card", Tokens.Fill.card], ["Fill.control", Tokens.Fill.control],
                        ["Fill.hover", Tokens.Fill.hover], ["Fill.selected", Tokens.Fill.selected],
                        ["Fill.button", Tokens.Fill.button], ["Fill.field", Tokens.Fill.field],
                        ["Stroke.card", Tokens.Stroke.card], ["Stroke.hairline", Tokens.Stroke.hairline],
                        ["Stroke.strong", Tokens.Stroke.strong],
                        ["Ink.primary", Tokens.Ink.primary], ["Ink.secondary", Tokens.Ink.secondary],
                        ["Ink.tertiary", Tokens.Ink.tertiary], ["Ink.disabled", Tokens.Ink.disabled],
                        ["Ink.bright", Tokens.Ink.bright], ["Ink.accent", Tokens.Ink.accent],
                        ["Ink.warning", Tokens.Ink.warning], ["Ink.danger", Tokens.Ink.danger],
                        ["Ink.success", Tokens.Ink.success], ["Ink.bubble", Tokens.Ink.bubble],
                        ["Ink.panel", Tokens.Ink.panel], ["Ink.muted", Tokens.Ink.muted]
                    ]
                    delegate: Swatch {
                        required property var modelData
                        name: modelData[0]
                        swatch: modelData[1]
                    }
                }
            }

            // ── Type ─────────────────────────────────────────────────────────
            Heading { text: "Type" }
            Flow {
                Layout.fillWidth: true
                spacing: Tokens.Space.s18
                Repeater {
                    model: [
                        ["largeTitle", Tokens.Typo.largeTitle], ["title", Tokens.Typo.title],
                        ["title2", Tokens.Typo.title2], ["lead", Tokens.Typo.lead],
                        ["headline", Tokens.Typo.headline], ["headlineStrong", Tokens.Typo.headlineStrong],
                        ["body", Tokens.Typo.body], ["bodyStrong", Tokens.Typo.bodyStrong],
                        ["callout", Tokens.Typo.callout], ["calloutMedium", Tokens.Typo.calloutMedium],
                        ["caption", Tokens.Typo.caption], ["captionMedium", Tokens.Typo.captionMedium],
                        ["sectionLabel", Tokens.Typo.sectionLabel], ["badge", Tokens.Typo.badge]
                    ]
                    delegate: Text {
                        required property var modelData
                        text: modelData[0] + " " + modelData[1].pixelSize
                        font: modelData[1]
                        color: Tokens.Ink.primary
                    }
                }
            }

            // ── Buttons ──────────────────────────────────────────────────────
            Heading { text: "Buttons: kind × size × state (rest, hover, pressed, disabled)" }
            GridLayout {
                columns: 5
                columnSpacing: Tokens.Space.s16
                rowSpacing: gallery.itemGap
                Repeater {
                    model: [
                        [KButtonStyle.Primary, KButtonStyle.Small, "Primary small"],
                        [KButtonStyle.Primary, KButtonStyle.Regular, "Primary regular"],
                        [KButtonStyle.Primary, KButtonStyle.Pill, "Primary pill"],
                        [KButtonStyle.Primary, KButtonStyle.Large, "Primary large"],
                        [KButtonStyle.Secondary, KButtonStyle.Small, "Secondary small"],
                        [KButtonStyle.Secondary, KButtonStyle.Regular, "Secondary regular"],
                        [KButtonStyle.Secondary, KButtonStyle.Pill, "Secondary pill"],
                        [KButtonStyle.Secondary, KButtonStyle.Large, "Secondary large"],
                        [KButtonStyle.Destructive, KButtonStyle.Small, "Destructive small"],
                        [KButtonStyle.Destructive, KButtonStyle.Regular, "Destructive regular"],
                        [KButtonStyle.Destructive, KButtonStyle.Pill, "Destructive pill"],
                        [KButtonStyle.Destructive, KButtonStyle.Large, "Destructive large"],
                        [KButtonStyle.Link, KButtonStyle.Small, "Link small"],
                        [KButtonStyle.Link, KButtonStyle.Regular, "Link regular"]
                    ]
                    delegate: Item {
                        id: cell
                        required property var modelData
                        Layout.columnSpan: 5
                        implicitWidth: states.implicitWidth
                        implicitHeight: states.implicitHeight
                        RowLayout {
                            id: states
                            spacing: Tokens.Space.s16
                            Caption {
                                text: cell.modelData[2]
                                Layout.preferredWidth: Tokens.Size.s150
                            }
                            KButtonFace { kind: cell.modelData[0]; size: cell.modelData[1]; text: "Connect" }
                            KButtonFace { kind: cell.modelData[0]; size: cell.modelData[1]; text: "Connect"; hovering: true }
                            KButtonFace { kind: cell.modelData[0]; size: cell.modelData[1]; text: "Connect"; hovering: true; pressed: true }
                            KButtonFace { kind: cell.modelData[0]; size: cell.modelData[1]; text: "Connect"; enabled: false }
                            KButtonFace { kind: cell.modelData[0]; size: cell.modelData[1]; text: "Disabled and hovered"; enabled: false; hovering: true }
                        }
                    }
                }
            }
            RowLayout {
                spacing: gallery.itemGap
                Caption { text: "Live buttons" }
                KButton { objectName: "livePrimary"; kind: KButtonStyle.Primary; text: "Start meeting" }
                KButton { kind: KButtonStyle.Secondary; text: "Share" }
                KButton { kind: KButtonStyle.Destructive; text: "Delete" }
                KButton { kind: KButtonStyle.Link; text: "Learn more" }
                KButton { kind: KButtonStyle.Primary; size: KButtonStyle.Pill; text: "Ask" }
                KButton { kind: KButtonStyle.Secondary; text: "A label far too long for its space"; Layout.maximumWidth: Tokens.Size.s140 }
            }

            // ── Tooltips ─────────────────────────────────────────────────────
            Heading { text: "Tooltips: below (notch up), above (notch down), clamped at either end" }
            RowLayout {
                spacing: Tokens.Space.s24
                TooltipBubble { text: "Notes open once the meeting starts"; pointsUp: true }
                TooltipBubble { text: "Copy the link"; pointsUp: false }
                TooltipBubble { text: "Clamped against the left edge"; pointsUp: true; notchX: TooltipLayout.notchInset }
                TooltipBubble { text: "Clamped against the left edge"; pointsUp: false; notchX: TooltipLayout.notchInset }
                TooltipBubble { id: rightClamp; text: "Clamped at the right"; pointsUp: false; notchX: rightClamp.width - TooltipLayout.notchInset }
                TooltipBubble { text: ""; pointsUp: true }
            }

            // ── Tab bar ──────────────────────────────────────────────────────
            Heading { text: "Tab bar" }
            RowLayout {
                spacing: Tokens.Space.s24
                TabBar {
                    objectName: "galleryTabs"
                    items: [
                        { id: "summary", title: "Summary" },
                        { id: "transcript", title: "Transcript" },
                        { id: "notes", title: "Notes", disabledHint: "Notes open once the meeting starts" }
                    ]
                    selection: "summary"
                }
                TabBar { items: [] }
                Caption { text: "← an empty bar is only its padded track" }
            }
            RowLayout {
                spacing: Tokens.Space.s8
                Caption { text: "Tab states"; Layout.preferredWidth: Tokens.Size.s150 }
                TabBarTab { title: "Rest" }
                TabBarTab { title: "Hover"; hovering: true }
                TabBarTab { title: "Selected"; selected: true }
                TabBarTab { title: "Selected, hover"; selected: true; hovering: true }
                TabBarTab { title: "Disabled"; disabled: true }
                TabBarTab { title: "Disabled, hover"; disabled: true; hovering: true }
                TabBarTab { title: "Disabled, selected"; disabled: true; selected: true }
            }

            // ── Logo, badges, brand logos ─────────────────────────────────────
            Heading { text: "Logo mark at design sizes 10, 12, 13, 14, 24, 48" }
            RowLayout {
                spacing: Tokens.Space.s16
                FishLogo { size: 10 }
                FishLogo { size: 12 }
                FishLogo { size: 13 }
                FishLogo { }
                FishLogo { size: 24 }
                FishLogo { size: 48; color: Tokens.Ink.accent }
            }

            Heading { text: "Badges" }
            RowLayout {
                spacing: gallery.itemGap
                Badge { kind: Badge.Connected }
                Badge { kind: Badge.Expired }
                Badge { kind: Badge.SigningIn }
                Badge { kind: Badge.Allowed }
                Badge { kind: Badge.Live }
            }

            Heading { text: "Brand logos on tiles (the last has no image and shows its fallback)" }
            RowLayout {
                spacing: gallery.itemGap
                Repeater {
                    model: ["LogoGoogle", "LogoMicrosoft", "LogoSlack", "LogoGitHub", "LogoFigma",
                            "LogoLinear", "LogoNotion", "LogoPostHog", "LogoFish", "LogoMissing"]
                    delegate: LogoTile {
                        id: tile
                        required property string modelData
                        BrandLogo { asset: tile.modelData; fallback: "square.dashed" }
                    }
                }
                LogoTile { size: 24; BrandLogo { asset: "LogoSlack"; size: 14 } }
                BrandLogo { asset: "" }
            }

            // ── Cards and dock fade ──────────────────────────────────────────
            Heading { text: "Cards: connected, available, custom, planned, expired" }
            RowLayout {
                spacing: gallery.itemGap
                Repeater {
                    model: [
                        [BentoStyle.Connected, "Slack", "LogoSlack", Badge.Connected],
                        [BentoStyle.Available, "GitHub", "LogoGitHub", -1],
                        [BentoStyle.Custom, "Custom connector", "", -1],
                        [BentoStyle.Planned, "Linear", "LogoLinear", -1],
                        [BentoStyle.Expired, "Google", "LogoGoogle", Badge.Expired]
                    ]
                    delegate: BentoCard {
                        id: card
                        required property var modelData
                        style: modelData[0]
                        Layout.preferredWidth: Tokens.Size.s190
                        Layout.preferredHeight: Tokens.Size.s120
                        LogoTile { BrandLogo { asset: card.modelData[2]; fallback: "plus" } }
                        Text { text: card.modelData[1]; font: Tokens.Typo.bodyStrong; color: Tokens.Ink.primary }
                        Badge { visible: card.modelData[3] >= 0; kind: Math.max(0, card.modelData[3]) }
                    }
                }
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: Tokens.Size.s110
                Text {
                    x: Tokens.Space.s12
                    y: Tokens.Space.s8
                    width: parent.width / 2 - Tokens.Space.s24
                    wrapMode: Text.Wrap
                    text: "Content scrolling under a docked panel fades into the window colour above a DockFade. Content scrolling under a docked panel fades into the window colour above a DockFade."
                    font: Tokens.Typo.body
                    color: Tokens.Ink.primary
                }
                DockFade {
                    x: 0
                    y: Tokens.Size.s62
                    width: parent.width / 2 - Tokens.Space.s12
                    height: Tokens.Size.s44
                    solid: false
                    Caption { anchors.centerIn: parent; text: "DockFade, solid: false" }
                }
                Text {
                    x: parent.width / 2 + Tokens.Space.s12
                    y: Tokens.Space.s8
                    width: parent.width / 2 - Tokens.Space.s24
                    wrapMode: Text.Wrap
                    text: "With solid: true the block draws nothing above its frame. With solid: true the block draws nothing above its frame."
                    font: Tokens.Typo.body
                    color: Tokens.Ink.primary
                }
                DockFade {
                    x: parent.width / 2
                    y: Tokens.Size.s62
                    width: parent.width / 2 - Tokens.Space.s12
                    height: Tokens.Size.s44
                    solid: true
                    Caption { anchors.centerIn: parent; text: "DockFade, solid: true" }
                }
            }

            // ── Page pieces ──────────────────────────────────────────────────
            Heading { text: "Page pieces" }
            RowLayout {
                Layout.fillWidth: true
                spacing: Tokens.Space.s24
                ColumnLayout {
                    Layout.preferredWidth: Tokens.Size.s320
                    Layout.alignment: Qt.AlignTop
                    spacing: gallery.itemGap
                    SearchField { Layout.fillWidth: true; placeholder: "Search meetings" }
                    SearchField { Layout.fillWidth: true; placeholder: "Search meetings"; text: "roadmap" }
                    SearchField { Layout.fillWidth: true; placeholder: "Find in transcript"; designHeight: 26; fontSize: 12 }
                    SectionLabel { text: "GROUP LABEL (group: true)"; group: true }
                    SectionLabel { text: "Section label (group: false)" }
                    Rule { }
                    Caption { text: "↑ Rule" }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: Tokens.Space.s8
                    SectionLabel { text: "SETTINGS"; group: true }
                    RowGroup {
                        Layout.fillWidth: true
                        SettingRow {
                            title: "Transcribe call audio"
                            detail: "Also listen to the other side of the call."
                            KSwitch { checked: true }
                        }
                        SettingRow {
                            title: "Launch at login"
                            KSwitch { checked: false }
                        }
                        SettingRow {
                            title: "Camera extension"
                            detail: "A long detail wraps onto as many lines as it needs, the row grows, and the control at its end stays centred at its natural width."
                            KButton { kind: KButtonStyle.Secondary; size: KButtonStyle.Small; text: "Reinstall" }
                        }
                        SettingRow {
                            title: "Disabled switch"
                            KSwitch { checked: true; enabled: false }
                        }
                    }
                }
            }
        }
    }
}
