import QtQuick
import QtQuick.Layouts

Card {
    readonly property var s: v.status.settings
    spacing: 7
    Label2 { text: "Pointer & Aim"; style: "caption"; font.weight: Font.DemiBold }
    ToggleRow {
        title: "Raw Linear Pointer (No Acceleration)"
        subtitle: v.texts.linearPointerSubtitle
        name: "linearAcceleration"; on: s.disableAcceleration
    }
    ColumnLayout {
        visible: !s.disableAcceleration
        spacing: 4
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            Label2 { text: "Independent Mouse Speed"; style: "caption2" }
            Item { Layout.fillWidth: true }
            Label2 { visible: s.trackingSpeed === undefined; text: v.texts.systemPointerSpeed; style: "caption2"; secondary: true }
            Label2 {
                visible: s.trackingSpeed !== undefined
                text: v.sliders.pointerSpeed.toFixed(2); style: "caption"; font.weight: Font.DemiBold
            }
            LinkButton { visible: s.trackingSpeed !== undefined; label: "System"; onClicked: menu.useSystemTrackingSpeed() }
        }
        SliderRow {
            name: "pointerSpeed"; label: "Pointer Speed"; showHeader: false
            from: 0.1; to: 3.0; step: 0.05
            value: v.sliders.pointerSpeed
        }
    }
}
