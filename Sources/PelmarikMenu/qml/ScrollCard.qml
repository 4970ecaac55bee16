import QtQuick
import QtQuick.Layouts

Card {
    readonly property var s: v.status.settings
    spacing: 7
    Label2 { text: "External Mouse Scrolling"; style: "caption"; font.weight: Font.DemiBold }
    ToggleRow { title: "Reverse Vertical Scroll"; subtitle: v.texts.reverseScrollSubtitle; name: "reverseScroll"; on: s.reverseScroll }
    ToggleRow { title: "Reverse Horizontal Scroll"; subtitle: "External mouse horizontal scroll only"; name: "reverseHorizontal"; on: s.reverseHorizontal }
    ToggleRow {
        title: "120 Hz Smooth Scrolling"
        subtitle: v.texts.smoothScrollSubtitle
        name: "smoothScroll"; on: s.smoothScroll
    }
    SliderRow {
        visible: s.smoothScroll
        name: "smoothStrength"; label: "Smoothness / Glide"
        valueText: Math.round(v.sliders.smoothStrength * 100) + "%"
        from: 0.2; to: 1.0; step: 0.05
        value: v.sliders.smoothStrength
    }
    ToggleRow {
        title: "Side-Button + Wheel = Horizontal Scroll"
        subtitle: "Hold Back or Forward button while scrolling (no accidental click)"
        name: "sideButtonHorizontalScroll"; on: s.sideButtonHorizontalScroll
    }
    SliderRow {
        name: "scrollSpeed"; label: "Scroll Speed"
        valueText: v.sliders.scrollSpeed.toFixed(2) + "x"
        from: 0.2; to: 5.0; step: 0.1
        value: v.sliders.scrollSpeed
    }
}
