import QtQuick
import Kestro.Design

// The logo mark stroked at a design size, in `color` (the surrounding text colour by default).
FishMark {
    property real size: 14

    implicitWidth: FishMarkMetrics.frame(size)
    implicitHeight: FishMarkMetrics.frame(size)
    lineWidth: FishMarkMetrics.lineWidth(size)
    color: Tokens.Ink.primary
}
