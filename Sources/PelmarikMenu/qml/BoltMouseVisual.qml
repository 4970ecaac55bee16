import QtQuick

// A small mouse showing which button to click: "L", "R" or "BOTH".
Item {
    id: mouse
    property string highlight
    Accessible.role: Accessible.Graphic
    Accessible.name: highlight === "BOTH" ? "Press both buttons" : highlight === "L" ? "Click the left button"
                   : highlight === "R" ? "Click the right button" : "Mouse"
    Rectangle {
        anchors.fill: parent
        radius: width / 2.2
        color: theme.alpha(theme.secondary, 0.12)
        border.color: theme.alpha(theme.secondary, 0.45)
        border.width: 1
    }
    // Each half is a clipped corner of a larger rounded rectangle: rounded on its outer top corner only.
    Item {
        x: 2; y: 2; width: mouse.width / 2 - 2.5; height: 20
        clip: true
        Rectangle {
            width: parent.width * 2; height: parent.height * 2; radius: mouse.width / 2.6
            color: highlight === "BOTH" ? theme.green : highlight === "L" ? theme.blue : theme.alpha(theme.secondary, 0.18)
        }
    }
    Item {
        x: mouse.width / 2 + 0.5; y: 2; width: mouse.width / 2 - 2.5; height: 20
        clip: true
        Rectangle {
            x: -parent.width; width: parent.width * 2; height: parent.height * 2; radius: mouse.width / 2.6
            color: highlight === "BOTH" ? theme.green : highlight === "R" ? theme.orange : theme.alpha(theme.secondary, 0.18)
        }
    }
    Rectangle {  // the wheel
        x: mouse.width / 2 - 1.5; y: 8; width: 3; height: 8; radius: 1.5
        color: theme.alpha(theme.primary, 0.55)
    }
}
