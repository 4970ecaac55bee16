import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Card {
    readonly property bool hw: v.hardwareEnabled
    spacing: 8
    RowLayout {
        Layout.fillWidth: true
        Label2 { text: v.hardwareTitle; style: "caption"; font.weight: Font.DemiBold; elide: Text.ElideRight; Layout.fillWidth: true }
        LinkButton { label: "Re-probe"; enabled: v.reprobeEnabled; onClicked: menu.reprobeHardware() }
    }
    Label2 {
        visible: !v.dpiShown
        text: v.dpiMissingText
        style: "9.5"; secondary: true
        wrapMode: Text.WordWrap; Layout.fillWidth: true
    }
    ColumnLayout {
        visible: v.dpiShown
        spacing: 4
        Layout.fillWidth: true
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Label2 { text: "Hardware DPI"; style: "caption2"; secondary: true }
            Rectangle {
                visible: v.status.dpiClutchActive
                implicitWidth: clutch.implicitWidth + 10
                implicitHeight: clutch.implicitHeight + 2
                radius: height / 2
                color: theme.alpha(theme.orange, 0.25)
                Label2 { id: clutch; anchors.centerIn: parent; text: "CLUTCH " + v.status.settings.dpiClutchValue; style: "9"; font.bold: true; color: theme.orange }
            }
            Item { Layout.fillWidth: true }
            Label2 { text: Math.round(v.sliders.dpi) + " DPI"; style: "caption"; font.weight: Font.DemiBold; mono: true }
        }
        SliderRow {
            name: "dpi"; label: "DPI"; showHeader: false
            from: v.dpiRange.lower; to: v.dpiRange.upper; step: v.dpiRange.step
            value: v.sliders.dpi
            enabled: hw
        }
        RowLayout {
            spacing: 6
            Label2 { text: "Quick DPI"; style: "9.5"; secondary: true }
            Repeater {
                model: v.dpiPresets
                Chip {
                    required property var modelData
                    label: String(modelData)
                    mono: true
                    textStyle: "10"
                    selected: Math.round(v.sliders.dpi) === modelData
                    enabled: hw
                    Accessible.name: modelData + " DPI"
                    onClicked: menu.setDPI(modelData)
                }
            }
        }
    }
    RowLayout {
        visible: v.wheelShown
        spacing: 6
        Label2 { text: "MagSpeed"; style: "caption2"; secondary: true }
        Repeater {
            model: v.wheelModes
            Chip {
                required property var modelData
                label: modelData.name
                selected: v.wheelMode === modelData.raw
                tint: theme.accent
                selectedAlpha: 0.22
                idleAlpha: 0.10
                vpad: 3
                capsule: false
                enabled: hw
                onClicked: menu.setWheelMode(modelData.raw)
            }
        }
    }
    SliderRow {
        visible: v.wheelShown && v.wheelMode === "smartshift"
        name: "threshold"; label: "SmartShift Threshold"
        valueText: String(Math.round(v.sliders.threshold))
        from: 1; to: 254; step: 1
        value: v.sliders.threshold
        enabled: hw
    }
    SliderRow {
        visible: v.wheelShown && v.torqueTunable
        name: "torque"; label: "Wheel Resistance"
        valueText: Math.round(v.sliders.torque) + "%"
        from: 10; to: 100; step: 5
        value: v.sliders.torque
        enabled: hw
    }
    RowLayout {
        visible: v.reportRateShown
        spacing: 6
        Label2 { text: "Report Rate"; style: "caption2"; secondary: true }
        Repeater {
            model: v.reportRates
            Chip {
                required property var modelData
                label: modelData + " Hz"
                mono: true
                textStyle: "10"
                selected: v.reportRate === modelData
                enabled: hw
                Accessible.name: modelData + " Hz report rate"
                onClicked: menu.setReportRate(modelData)
            }
        }
    }
    RowLayout {
        visible: v.hiResShown
        Layout.fillWidth: true
        Label2 { text: "Hi-Res Scroll Mode (0x2121)"; style: "caption"; font.weight: Font.Medium }
        Item { Layout.fillWidth: true }
        Switch {
            checked: v.hiRes
            enabled: v.hiResEnabled
            scale: 0.7
            Accessible.name: "Hi-Res Scroll Mode"
            Accessible.description: v.hiResNote
            onClicked: menu.toggle("hiResScroll", checked)
        }
    }
    Label2 {
        visible: v.hiResNote !== ""
        text: v.hiResNote
        style: "9.5"; secondary: true
        wrapMode: Text.WordWrap; Layout.fillWidth: true
    }
}
