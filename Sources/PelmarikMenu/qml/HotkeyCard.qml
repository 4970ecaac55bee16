import QtQuick
import QtQuick.Layouts

Card {
    spacing: 7
    ToggleRow {
        title: v.texts.hotkeysTitle
        subtitle: "L Raw Linear • W Ratchet/Free-Spin • D Cycle DPI"
        name: "globalHotkeys"; on: v.status.settings.globalHotkeysEnabled
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 5
        Label2 { text: "Low-Battery Alert"; style: "caption"; font.weight: Font.Medium }
        Item { Layout.fillWidth: true }
        Repeater {
            model: v.alertChips
            Chip {
                required property var modelData
                label: modelData.title
                selected: modelData.selected
                selectedAlpha: 0.22
                idleAlpha: 0.10
                vpad: 2.5
                Accessible.name: modelData.value === 0 ? "Low-battery alert off" : "Low-battery alert at " + modelData.value + " percent"
                onClicked: menu.setLowBatteryThreshold(modelData.value)
            }
        }
    }
}
