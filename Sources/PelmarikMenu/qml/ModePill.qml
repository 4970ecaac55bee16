import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

AbstractButton {
    id: pill
    property string label
    property string symbol
    property string mode
    property color tint
    property bool selected
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    objectName: "mode:" + mode
    focusPolicy: Qt.StrongFocus
    Accessible.name: label
    Accessible.role: Accessible.Button
    implicitHeight: row.implicitHeight + 12
    onClicked: menu.setMode(mode)
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 5
            Sym { name: pill.symbol; tint: pill.selected ? pill.tint : theme.secondary; size: theme.caption2 * 1.3 }
            Label2 { text: pill.label; style: "caption"; font.weight: Font.DemiBold }
        }
    }
    background: Rectangle {
        radius: 7
        color: pill.selected ? theme.alpha(pill.tint, 0.22) : theme.alpha(theme.secondary, 0.10)
        border.width: pill.selected || pill.visualFocus ? 1.5 : 0
        border.color: pill.visualFocus ? theme.accent : pill.tint
    }
}
