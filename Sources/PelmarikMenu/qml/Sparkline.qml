import QtQuick

// The recent rates as a green line; heights are fractions from the top, worked out
// by the view model.
Rectangle {
    property var heights: []
    radius: 6
    color: theme.alpha(theme.secondary, 0.06)
    Accessible.ignored: true
    onHeightsChanged: canvas.requestPaint()
    Canvas {
        id: canvas
        anchors.fill: parent
        anchors.margins: 4
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const h = parent.heights
            if (!h || h.length < 2) return
            ctx.strokeStyle = theme.green
            ctx.lineWidth = 1.5
            ctx.beginPath()
            for (let i = 0; i < h.length; ++i) {
                const x = width * i / (h.length - 1)
                const y = height * h[i]
                if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y)
            }
            ctx.stroke()
        }
    }
}
