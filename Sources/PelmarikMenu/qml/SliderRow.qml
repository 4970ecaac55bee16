import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A label, its value text and a slider. The working value follows the drag; the
// command goes out on release, and a track click or a wheel step counts as one.
ColumnLayout {
    id: row
    property string name
    property string label
    property string valueText
    property real from: 0
    property real to: 1
    property real step: 1
    property real value: 0
    property bool valueMono: true
    property bool showHeader: true
    spacing: 2
    Layout.fillWidth: true
    RowLayout {
        visible: row.showHeader
        Layout.fillWidth: true
        Label2 { text: row.label; style: "caption2"; secondary: true }
        Item { Layout.fillWidth: true }
        Label2 { text: row.valueText; style: "caption"; font.weight: Font.DemiBold; mono: row.valueMono }
    }
    Slider {
        id: slider
        Layout.fillWidth: true
        from: row.from
        to: row.to
        stepSize: row.step
        snapMode: Slider.SnapAlways
        value: row.value
        wheelEnabled: true
        Accessible.name: row.label
        onPressedChanged: pressed ? menu.sliderPressed(row.name) : menu.sliderReleased(row.name)
        onMoved: {
            menu.sliderMoved(row.name, value)
            if (!pressed) menu.sliderReleased(row.name)
        }
    }
}
