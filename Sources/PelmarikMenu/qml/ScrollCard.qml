import QtQuick
import QtQuick.Layouts

// The scroll settings of all applications, or of the one that had the focus when
// the popover opened; a dot marks a value of its own that differs from the global one.
Card {
    readonly property var s: v.scroll
    readonly property var marks: v.scrollMarks
    readonly property bool forApplication: v.scrollTarget === 1
    function marked(title, key) { return marks[key] ? title + "  \u2022" : title }
    spacing: 7
    Label2 { text: "External Mouse Scrolling"; style: "caption"; font.weight: Font.DemiBold }
    Flow {
        visible: v.scrollTargets.length > 1
        Layout.fillWidth: true
        spacing: 5
        Repeater {
            model: v.scrollTargets
            Chip {
                required property var modelData
                required property int index
                label: modelData
                selected: v.scrollTarget === index
                onClicked: menu.selectScrollTarget(index)
            }
        }
    }
    ToggleRow {
        visible: forApplication
        title: marked("Use pelmarik's Scroll Rules Here", "enabled")
        subtitle: "Off leaves this application's scrolling as it comes"
        name: "applicationEnabled"; on: s.enabled
    }
    ToggleRow { title: marked("Reverse Vertical Scroll", "reverseScroll"); subtitle: v.texts.reverseScrollSubtitle; name: "reverseScroll"; on: s.reverseScroll }
    ToggleRow { title: marked("Reverse Horizontal Scroll", "reverseHorizontal"); subtitle: "External mouse horizontal scroll only"; name: "reverseHorizontal"; on: s.reverseHorizontal }
    ToggleRow {
        title: marked("120 Hz Smooth Scrolling", "smoothScroll")
        subtitle: v.texts.smoothScrollSubtitle
        name: "smoothScroll"; on: s.smoothScroll
    }
    SliderRow {
        visible: s.smoothScroll
        name: "smoothStrength"; label: marked("Smoothness / Glide", "smoothScrollStrength")
        valueText: Math.round(v.sliders.smoothStrength * 100) + "%"
        from: 0.2; to: 1.0; step: 0.05
        value: v.sliders.smoothStrength
    }
    ToggleRow {
        title: marked("Side-Button + Wheel = Horizontal Scroll", "sideButtonHorizontalScroll")
        subtitle: "Hold Back or Forward button while scrolling (no accidental click)"
        name: "sideButtonHorizontalScroll"; on: s.sideButtonHorizontalScroll
    }
    SliderRow {
        name: "scrollSpeed"; label: marked("Scroll Speed", "scrollSpeed")
        valueText: v.sliders.scrollSpeed.toFixed(2) + "x"
        from: 0.2; to: 5.0; step: 0.1
        value: v.sliders.scrollSpeed
    }
}
