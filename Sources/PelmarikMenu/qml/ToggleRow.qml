import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Title over subtitle, and a switch that sends its command on the user's click only.
RowLayout {
    property string title
    property string subtitle
    property string name
    property bool on: false
    Layout.fillWidth: true
    ColumnLayout {
        spacing: 1
        Layout.fillWidth: true
        Label2 { text: title; style: "caption"; font.weight: Font.Medium; Layout.fillWidth: true; wrapMode: Text.Wrap }
        Label2 {
            text: subtitle; style: "9.5"; secondary: true; visible: subtitle.length > 0
            Layout.fillWidth: true; wrapMode: Text.Wrap
        }
    }
    Switch {
        objectName: "switch:" + name
        checked: on
        Accessible.name: title
        onClicked: menu.toggle(name, checked)
        scale: 0.8
    }
}
