import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Card {
    spacing: 6
    RowLayout {
        Layout.fillWidth: true
        Label2 { text: "Button Remapping (HID++ 0x1B04)"; style: "caption"; font.weight: Font.DemiBold }
        Item { Layout.fillWidth: true }
        Label2 { visible: v.reprogNA; text: "N/A"; style: "caption2"; secondary: true }
    }
    Repeater {
        model: v.buttonSlots
        RowLayout {
            required property var modelData
            Layout.fillWidth: true
            Label2 { text: modelData.name; style: "caption" }
            Item { Layout.fillWidth: true }
            Label2 { visible: !modelData.available; text: "Not on this mouse"; style: "caption2"; secondary: true }
            ComboBox {
                id: actions
                readonly property var slot: modelData
                Layout.preferredWidth: 180
                implicitHeight: 26
                font.pointSize: theme.caption2
                model: v.buttonActions
                currentIndex: modelData.actionIndex
                enabled: modelData.available
                Accessible.name: modelData.name
                onActivated: (index) => menu.setButtonAction(modelData.raw, index)
                // Gestures need a control that reports its motion while held.
                delegate: ItemDelegate {
                    required property int index
                    required property var modelData
                    width: actions.width
                    text: modelData
                    font: actions.font
                    highlighted: actions.highlightedIndex === index
                    enabled: index !== v.gesturesActionIndex || actions.slot.gestures
                }
            }
        }
    }
    SliderRow {
        visible: v.showClutchSlider
        Layout.topMargin: 2
        name: "dpiClutch"; label: "DPI Shift (Hold) Target"
        valueText: Math.round(v.sliders.dpiClutch) + " DPI"
        from: 200; to: 8000; step: 50
        value: v.sliders.dpiClutch
    }
    Label2 {
        visible: v.showGestures
        text: v.texts.gestureLegend; style: "9.5"; secondary: true
        wrapMode: Text.Wrap; Layout.fillWidth: true
    }
}
