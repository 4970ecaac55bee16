import QtQuick
import QtQuick.Layouts

Rectangle {
    default property alias content: column.data
    property alias spacing: column.spacing
    property real padding: 9
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 8
    color: theme.alpha(theme.secondary, 0.08)
    ColumnLayout {
        id: column
        x: parent.padding
        y: parent.padding
        width: parent.width - 2 * parent.padding
        spacing: 6
    }
}
