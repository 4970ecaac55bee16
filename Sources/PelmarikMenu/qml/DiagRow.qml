import QtQuick
import QtQuick.Layouts

RowLayout {
    property string label
    property string value
    Layout.fillWidth: true
    Label2 { text: label; style: "10"; secondary: true }
    Item { Layout.fillWidth: true }
    Label2 { text: value; style: "10"; mono: true }
}
