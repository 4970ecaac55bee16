import QtQuick
import QtQuick.Layouts

Card {
    readonly property var p: v.polling
    spacing: 6
    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        Label2 { text: "Live Polling Rate"; style: "caption"; font.weight: Font.DemiBold }
        Rectangle {
            implicitWidth: source.implicitWidth + 10
            implicitHeight: source.implicitHeight + 2
            radius: height / 2
            color: p.rawSource ? theme.alpha(theme.green, 0.18) : theme.alpha(theme.secondary, 0.14)
            Label2 {
                id: source
                anchors.centerIn: parent
                text: v.polling.source; style: "8.5"; font.weight: Font.DemiBold
                color: p.rawSource ? theme.green : theme.secondary
            }
        }
        Item { Layout.fillWidth: true }
        LinkButton {
            visible: p.peak.length > 0
            label: p.peak
            textColor: theme.secondary
            Accessible.name: "Reset peak, " + p.peak
            onClicked: menu.resetPeakHz()
        }
    }
    RowLayout {
        spacing: 12
        RowLayout {
            spacing: 3
            Label2 {
                text: p.rate; style: "22"; font.bold: true
                color: p.rateGreen && v.status.polling.isMoving ? theme.green : theme.primary
                Layout.alignment: Qt.AlignBaseline
            }
            Label2 { text: "Hz"; style: "caption"; font.weight: Font.DemiBold; secondary: true; Layout.alignment: Qt.AlignBaseline }
        }
        ColumnLayout {
            spacing: 0
            Label2 { text: p.interval; style: "10"; mono: true; secondary: true }
            Label2 { text: p.jitter; style: "10"; mono: true; secondary: true }
        }
    }
    Sparkline {
        visible: p.sparkline.length >= 2
        heights: p.sparkline
        Layout.fillWidth: true
        implicitHeight: 24 + 8
    }
    Label2 {
        visible: v.status.hardware.reportRateNote.length > 0
        text: v.status.hardware.reportRateNote; style: "9.5"; secondary: true
        wrapMode: Text.Wrap; Layout.fillWidth: true
    }
}
