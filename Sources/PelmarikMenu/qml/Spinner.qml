import QtQuick

// A small turning arc: busy while visible. Drawn, not styled, so a still picture shows
// it as well as the running popover.
Item {
    property color tint: theme.secondary
    implicitWidth: theme.caption
    implicitHeight: theme.caption
    Accessible.ignored: true
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const r = Math.min(width, height) / 2 - 1.5
            ctx.strokeStyle = parent.tint
            ctx.lineWidth = 2
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0; to: 360; duration: 1000
            loops: Animation.Infinite
            running: arc.parent.visible
        }
    }
}
