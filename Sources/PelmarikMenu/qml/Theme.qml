import QtQuick

// Colours and type sizes from the system palette and font, so light and dark themes
// and a larger desktop font both carry through.
QtObject {
    id: theme
    property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.62)
    readonly property color accent: palette.highlight
    readonly property bool dark: palette.window.hslLightness < 0.5
    readonly property color green: dark ? "#4cc76e" : "#24914a"
    readonly property color red: dark ? "#ff6b5e" : "#cf2f24"
    readonly property color orange: dark ? "#ffa03a" : "#c86a00"
    readonly property color blue: dark ? "#5aa2ff" : "#1f66cc"

    // Type scale relative to the desktop's font: the platform's body text is 13 points.
    readonly property real base: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize : 10
    function size(points) { return base * points / 13 }
    readonly property real headline: size(13)
    readonly property real caption: size(12)
    readonly property real caption2: size(11)

    function named(name) {
        switch (name) {
        case "green": return green
        case "red": return red
        case "orange": return orange
        case "blue": return blue
        case "accent": return accent
        case "primary": return primary
        default: return secondary
        }
    }
    function alpha(colour, a) { return Qt.rgba(colour.r, colour.g, colour.b, a) }
}
