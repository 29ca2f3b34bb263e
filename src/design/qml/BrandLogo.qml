import QtQuick
import Kestro.Design

// An outside service's logo from the image catalogue (BrandAssets), or the fallback symbol
// when the catalogue has no image of that name.
Item {
    id: logo

    property string asset
    property string fallback: "app"
    property real size: 18

    readonly property real side: Tokens.scaled(size)
    readonly property bool hasImage: BrandAssets.has(asset)

    implicitWidth: side
    implicitHeight: side

    Image {
        objectName: "image"
        anchors.fill: parent
        visible: logo.hasImage
        source: logo.hasImage ? BrandAssets.url(logo.asset) : ""
        // Rasterise the vector at the pixels it covers, so it stays sharp.
        sourceSize.width: Math.round(logo.side * Screen.devicePixelRatio)
        sourceSize.height: Math.round(logo.side * Screen.devicePixelRatio)
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }

    SymbolIcon {
        objectName: "fallback"
        anchors.centerIn: parent
        visible: !logo.hasImage
        name: logo.fallback
        size: Tokens.Typo.font(logo.size * 0.8, Font.Medium).pixelSize
        color: Tokens.Ink.primary
    }
}
