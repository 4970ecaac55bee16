import QtQuick

// A text in one of the type sizes, never interpreted as rich text.
Text {
    property string style: "caption"
    property bool secondary: false
    property bool mono: false
    textFormat: Text.PlainText
    color: secondary ? theme.secondary : theme.primary
    font.pointSize: style === "headline" ? theme.headline : style === "caption2" ? theme.caption2
                  : style === "caption" ? theme.caption : theme.size(Number(style))
    font.family: mono ? "monospace" : Qt.application.font.family
    font.bold: style === "headline"
}
