import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Receiver, paired devices and the pairing flow: Bolt's discovery and passkey, or the
// pairing lock of a Unifying or Lightspeed receiver.
ColumnLayout {
    readonly property var hwInfo: v.status.hardware
    readonly property var pairing: v.status.boltPairing
    readonly property var rx: v.receiver
    spacing: 10
    Layout.fillWidth: true

    Card {
        spacing: 3
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Sym { name: "bolt.horizontal.circle.fill"; tint: theme.green }
            Label2 { text: rx.receiverTitle; style: "caption"; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            Rectangle {
                implicitWidth: slots.implicitWidth + 12
                implicitHeight: slots.implicitHeight + 2
                radius: height / 2
                color: theme.alpha(theme.green, 0.16)
                Label2 { id: slots; anchors.centerIn: parent; text: v.boltSlotCount; style: "10"; mono: true; font.weight: Font.DemiBold }
            }
        }
        DiagRow { label: "Receiver FW"; value: hwInfo.receiverFirmware || "—" }
        DiagRow { label: "Unique ID"; value: hwInfo.receiverSerial || "—" }
        DiagRow { visible: hwInfo.connected; label: "Mouse App FW"; value: hwInfo.appFirmware || "—" }
        DiagRow {
            visible: hwInfo.connected; label: "Boot / Radio"
            value: (hwInfo.bootloaderFirmware || "—") + " • " + (hwInfo.softDeviceInfo || "—")
        }
    }

    Card {
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            Label2 { text: rx.pairedTitle; style: "caption"; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            LinkButton { label: "Refresh"; onClicked: menu.reprobeHardware() }
        }
        Label2 {
            visible: v.pairedDevices.length === 0
            text: rx.emptyText
            style: "caption2"; secondary: true; wrapMode: Text.Wrap; Layout.fillWidth: true
        }
        Repeater {
            model: v.pairedDevices
            RowLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 6
                Sym {
                    name: modelData.keyboard ? "keyboard" : "computermouse"
                    tint: modelData.active ? theme.green : theme.secondary
                    Layout.preferredWidth: 16
                }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: 5
                        Label2 { text: "Slot " + modelData.slot + ": " + modelData.name; style: "caption"; font.weight: Font.Medium }
                        Rectangle {
                            visible: modelData.active
                            implicitWidth: active.implicitWidth + 10
                            implicitHeight: active.implicitHeight + 2
                            radius: height / 2
                            color: theme.alpha(theme.green, 0.22)
                            Label2 { id: active; anchors.centerIn: parent; text: "ACTIVE"; style: "8.5"; font.bold: true; color: theme.green }
                        }
                    }
                    Label2 { text: modelData.detail; style: "9.5"; mono: true; secondary: true; elide: Text.ElideRight; Layout.fillWidth: true }
                }
                SmallButton {
                    visible: modelData.selectable
                    text: "Select"
                    Accessible.name: "Select slot " + modelData.slot
                    onClicked: menu.selectSlot(modelData.slot)
                }
                SmallButton {
                    readonly property bool armed: v.confirmUnpairSlot === modelData.slot
                    visible: rx.canUnpair
                    text: armed ? "Confirm?" : "Unpair"
                    prominent: armed
                    tint: theme.red
                    Accessible.name: (armed ? "Confirm unpair of slot " : "Unpair slot ") + modelData.slot
                    onClicked: armed ? menu.unpair(modelData.slot) : menu.armUnpair(modelData.slot)
                }
            }
        }
        Label2 {
            visible: rx.unpairNote.length > 0 && v.pairedDevices.length > 0
            text: rx.unpairNote
            style: "9.5"; secondary: true; wrapMode: Text.Wrap; Layout.fillWidth: true
        }
    }

    Card {
        spacing: 7
        RowLayout {
            Layout.fillWidth: true
            Label2 { text: rx.pairTitle; style: "caption"; font.weight: Font.DemiBold }
            Item { Layout.fillWidth: true }
            SmallButton {
                visible: rx.pairButton.length > 0
                text: v.boltBusy ? "Cancel" : rx.pairButton
                prominent: !v.boltBusy
                enabled: (rx.lockFlow || hwInfo.isBoltReceiver) && !v.boltHeld
                onClicked: {
                    if (rx.lockFlow)
                        v.boltBusy ? menu.cancelReceiverPairing() : menu.openPairingLock()
                    else
                        v.boltBusy ? menu.cancelBoltPairing() : menu.startBoltDiscovery()
                }
            }
        }
        RowLayout {
            visible: v.boltMessage.length > 0 && rx.showMessage
            spacing: 5
            Layout.fillWidth: true
            Spinner { visible: v.boltBusy }
            Label2 {
                text: v.boltMessage; style: "10"
                color: theme.named(v.boltMessageColour)
                wrapMode: Text.Wrap; Layout.fillWidth: true
            }
        }
        Label2 {
            visible: v.boltMessage.length === 0
            text: rx.pairHint
            style: "9.5"; wrapMode: Text.Wrap; Layout.fillWidth: true
        }
        Repeater {
            model: v.showDiscovered ? pairing.discoveredDevices : []
            Rectangle {
                required property var modelData
                Layout.fillWidth: true
                implicitHeight: found.implicitHeight + 10
                radius: 6
                color: theme.alpha(theme.blue, 0.08)
                RowLayout {
                    id: found
                    x: 7; y: 5
                    width: parent.width - 14
                    spacing: 6
                    Sym { name: modelData.kindCode === 1 ? "keyboard" : "computermouse"; tint: theme.blue }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        // Filling the column keeps the icon and the button in the same place on every row.
                        Label2 {
                            text: modelData.name; style: "caption"; font.weight: Font.Medium
                            elide: Text.ElideRight; Layout.fillWidth: true
                        }
                        Label2 {
                            text: modelData.kind + " • " + modelData.addressHex; style: "9"; mono: true
                            elide: Text.ElideRight; Layout.fillWidth: true
                        }
                    }
                    SmallButton {
                        text: "Pair"
                        prominent: true
                        enabled: !v.pairDisabled && !v.boltHeld
                        Accessible.name: "Pair " + modelData.name
                        onClicked: menu.pair(modelData.addressHex, modelData.name)
                    }
                }
            }
        }
        // The open lock: what to do, and how long the receiver still listens.
        Rectangle {
            visible: rx.lockOpen
            Layout.fillWidth: true
            implicitHeight: lock.implicitHeight + 18
            radius: 8
            color: theme.alpha(theme.accent, 0.09)
            ColumnLayout {
                id: lock
                x: 9; y: 9
                width: parent.width - 18
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Spinner {}
                    Label2 { text: rx.lockStep; style: "14"; font.bold: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 5
                        radius: 2.5
                        color: theme.alpha(theme.secondary, 0.18)
                        Rectangle {
                            width: parent.width * rx.lockLeft
                            height: parent.height
                            radius: parent.radius
                            color: theme.accent
                        }
                    }
                    Label2 { text: rx.countdown; style: "caption2"; mono: true; font.weight: Font.DemiBold }
                }
            }
        }
        Rectangle {
            visible: rx.newDevice.length > 0
            Layout.fillWidth: true
            implicitHeight: arrived.implicitHeight + 10
            radius: 6
            color: theme.alpha(pairing.phase === "succeeded" ? theme.green : theme.blue, 0.08)
            RowLayout {
                id: arrived
                x: 7; y: 5
                width: parent.width - 14
                spacing: 6
                Sym { name: rx.newDeviceSymbol || "computermouse"; tint: pairing.phase === "succeeded" ? theme.green : theme.blue }
                Label2 { text: rx.newDevice; style: "caption"; font.weight: Font.Medium; elide: Text.ElideRight; Layout.fillWidth: true }
            }
        }
        Rectangle {
            visible: v.waitingPasskey
            Layout.fillWidth: true
            implicitHeight: passkey.implicitHeight + 18
            radius: 8
            color: theme.alpha(theme.accent, 0.09)
            ColumnLayout {
                id: passkey
                x: 9; y: 9
                width: parent.width - 18
                spacing: 8
                Label2 { visible: v.keyboardPasskey; text: v.keyboardPrompt; style: "caption2"; font.weight: Font.DemiBold }
                Label2 {
                    visible: v.keyboardPasskey
                    text: pairing.rawPasskey || ""
                    style: "20"; font.bold: true; mono: true; font.letterSpacing: 5
                }
                RowLayout {
                    visible: !v.keyboardPasskey && v.mousePasskey.step !== undefined
                    spacing: 10
                    BoltMouseVisual { highlight: v.mousePasskey.highlight || ""; implicitWidth: 34; implicitHeight: 46 }
                    ColumnLayout {
                        spacing: 2
                        Label2 { text: v.mousePasskey.step || ""; style: "caption2"; font.weight: Font.DemiBold }
                        Label2 {
                            text: v.mousePasskey.instruction || ""; style: "14"; font.bold: true
                            color: theme.named(v.mousePasskey.instructionColour || "primary")
                        }
                        Label2 { text: v.mousePasskey.detail || ""; style: "9.5" }
                    }
                }
                RowLayout {
                    visible: !v.keyboardPasskey && v.mousePasskey.chips !== undefined
                    spacing: 4
                    Layout.fillWidth: true
                    Repeater {
                        model: v.mousePasskey.chips || []
                        Rectangle {
                            required property var modelData
                            readonly property color hue: theme.named(modelData.colour)
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            implicitHeight: 22
                            radius: 5
                            color: modelData.state === "done" ? theme.alpha(theme.green, 0.28)
                                 : modelData.state === "current" ? theme.alpha(hue, 0.32) : theme.alpha(theme.secondary, 0.10)
                            border.width: modelData.state === "current" ? 1.5 : 0
                            border.color: hue
                            Label2 {
                                anchors.centerIn: parent
                                text: modelData.text; style: "10.5"; font.bold: true; mono: true
                                color: modelData.state === "done" ? theme.green : modelData.state === "current" ? parent.hue : theme.secondary
                            }
                        }
                    }
                }
            }
        }
    }
}
