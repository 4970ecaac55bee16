import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The popover: header, permission banner, mode switch, tab switcher with the selected
// tab's body, and the footer. Layout and bindings only; every decision is the view model's.
Rectangle {
    id: root
    readonly property var v: menu.view
    readonly property var status: v.status
    width: 416
    height: content.implicitHeight + 28
    implicitHeight: height
    color: theme.palette.window

    Theme { id: theme }

    ColumnLayout {
        id: content
        x: 14; y: 14
        width: parent.width - 28
        spacing: 10

        // Header.
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 2
                RowLayout {
                    spacing: 6
                    Label2 { text: "pelmarik"; style: "headline" }
                    Rectangle {
                        implicitWidth: badge.implicitWidth + 12
                        implicitHeight: badge.implicitHeight + 2
                        radius: height / 2
                        color: theme.alpha(theme.secondary, 0.15)
                        Layout.maximumWidth: 190
                        Label2 {
                            id: badge
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, 178)
                            text: v.badge; style: "caption2"; font.weight: Font.DemiBold; elide: Text.ElideRight
                        }
                    }
                    Label2 {
                        text: v.attached ? "agent" : (v.simulated ? "virtual receiver" : "")
                        visible: text.length > 0
                        style: "9.5"; secondary: true
                        Accessible.name: v.attached ? "Attached to the running agent" : "Running on the virtual receiver"
                    }
                }
                Label2 { text: v.subtitle; style: "caption"; secondary: true }
            }
            Item { Layout.fillWidth: true }
            Rectangle {
                readonly property color pill: theme.named(v.battery.colour)
                implicitWidth: batteryRow.implicitWidth + 16
                implicitHeight: batteryRow.implicitHeight + 6
                radius: height / 2
                color: theme.alpha(pill, 0.14)
                Accessible.name: "Battery " + v.battery.text
                RowLayout {
                    id: batteryRow
                    anchors.centerIn: parent
                    spacing: 4
                    Sym { name: v.battery.symbol; tint: parent.parent.pill; size: theme.caption2 * 1.4 }
                    Label2 { text: v.battery.text; style: "caption"; font.weight: Font.DemiBold; color: parent.parent.pill }
                }
            }
        }

        // Permission banner.
        Rectangle {
            visible: !status.eventTapRunning
            Layout.fillWidth: true
            implicitHeight: banner.implicitHeight + 16
            radius: 8
            color: theme.alpha(theme.red, 0.10)
            ColumnLayout {
                id: banner
                x: 8; y: 8
                width: parent.width - 16
                spacing: 6
                RowLayout {
                    spacing: 6
                    Sym { name: "hand.raised.fill"; tint: theme.red }
                    Label2 { text: v.texts.permissionTitle; style: "caption"; font.weight: Font.DemiBold }
                }
                Label2 {
                    text: "Required for external-mouse scroll, smooth scroll, side-button horizontal scroll & live Hz meter."
                    style: "caption2"; secondary: true; wrapMode: Text.Wrap; Layout.fillWidth: true
                }
                // What pelmarikctl doctor finds wrong here, each with its remedy.
                Repeater {
                    model: v.doctorProblems
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label2 {
                            text: modelData.text
                            style: "caption2"; font.weight: Font.DemiBold; wrapMode: Text.Wrap; Layout.fillWidth: true
                        }
                        TextEdit {
                            // Selectable, so a command can be copied into a terminal.
                            visible: modelData.remedy !== ""
                            text: "→ " + modelData.remedy
                            readOnly: true; selectByMouse: true; textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap; Layout.fillWidth: true
                            color: theme.secondary; font.pointSize: theme.caption2
                            Accessible.name: "Remedy: " + modelData.remedy
                        }
                    }
                }
                SmallButton {
                    text: v.texts.permissionButton
                    prominent: true
                    onClicked: menu.requestAccessibilityPermission()
                }
            }
        }

        // Mode switch.
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            ModePill { label: v.texts.systemModeName; symbol: "applelogo"; tint: theme.blue; selected: !v.custom; mode: "default" }
            ModePill { label: "Custom Override"; symbol: "slider.horizontal.3"; tint: theme.green; selected: v.custom; mode: "custom" }
        }

        // Tab switcher: plain texts, so "Scroll & Aim" keeps its ampersand.
        TabBar {
            id: tabs
            visible: v.custom
            Layout.fillWidth: true
            currentIndex: v.tabs.indexOf(v.selectedTab)
            Repeater {
                model: v.tabs
                TabButton {
                    required property string modelData
                    required property int index
                    objectName: "tab:" + modelData
                    Accessible.name: v.tabTitles[index]
                    focusPolicy: Qt.StrongFocus
                    contentItem: Label2 {
                        // The receiver tab is titled by the receiver's kind.
                        text: v.tabTitles[index]; style: "caption"
                        horizontalAlignment: Text.AlignHCenter
                        font.weight: v.selectedTab === modelData ? Font.DemiBold : Font.Normal
                    }
                    onClicked: menu.selectTab(modelData)
                }
            }
        }

        // Only the shown tab's cards exist: fewer objects while open, and a quick open.
        // Each body is made at the final width, so wrapped texts are laid out once.
        Loader {
            id: body
            Layout.fillWidth: true
            sourceComponent: !v.custom ? systemBody
                           : v.selectedTab === "Scroll & Aim" ? scrollBody
                           : v.selectedTab === "Buttons" ? buttonsBody
                           : v.selectedTab === "Logi Bolt" ? boltBody
                           : mouseBody
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: theme.alpha(theme.secondary, 0.25) }

        // Footer: the feedback of the click, and the engine's own notice below it.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                LinkButton { label: "Reset"; textStyle: "caption"; onClicked: menu.resetSettings() }
                LinkButton { label: "Config"; textStyle: "caption"; onClicked: menu.openConfigFile() }
                LinkButton { label: "Reload"; textStyle: "caption"; onClicked: menu.reloadConfig() }
                Label2 {
                    text: v.lastActionMessage; style: "caption2"; secondary: true
                    elide: Text.ElideRight; Layout.fillWidth: true
                }
                SmallButton { text: "Quit"; onClicked: menu.quit() }
            }
            Label2 {
                visible: v.footerNotice.length > 0
                text: v.footerNotice; style: "caption2"; color: theme.orange
                wrapMode: Text.Wrap; Layout.fillWidth: true
                Accessible.name: "Engine notice: " + v.footerNotice
            }
        }
    }

    Component {
        id: mouseBody
        ColumnLayout { width: body.width; spacing: 10; PollingCard {} HardwareCard {} }
    }
    Component {
        id: scrollBody
        ColumnLayout { width: body.width; spacing: 10; ScrollCard {} PointerCard {} }
    }
    Component {
        id: buttonsBody
        ColumnLayout { width: body.width; spacing: 10; ButtonCard {} HotkeyCard {} }
    }
    Component {
        id: boltBody
        BoltTab { width: body.width }
    }
    Component {
        id: systemBody
        ColumnLayout {
            width: body.width
            spacing: 10
            PollingCard {}
            Card {
                padding: 10
                color: theme.alpha(theme.blue, 0.08)
                RowLayout {
                    spacing: 6
                    Sym { name: "checkmark.shield.fill"; tint: theme.blue }
                    Label2 { text: v.texts.systemModeCardTitle; style: "caption"; font.weight: Font.DemiBold }
                }
                Label2 { text: v.texts.systemModeCardBody; style: "caption2"; secondary: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
            }
        }
    }
}
