// A switch with its label at the leading edge and the switch at the
// trailing edge of the row. A row with a note says under its label that
// the setting has no effect here: the switch still keeps the setting, but
// is drawn grey rather than as a feature turned on.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Paneveil.Views 1.0

Switch {
    id: control

    property string note: ""
    readonly property bool inert: note.length > 0

    Layout.fillWidth: true
    Layout.preferredHeight: inert ? 42 : 30
    padding: 0
    spacing: 10
    font.pixelSize: Style.bodySize
    Accessible.description: note

    indicator: Rectangle {
        implicitWidth: 34
        implicitHeight: 20
        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: !control.checked ? Style.switchOff : control.inert ? Style.inertOn : Style.accent

        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, 0.15)
        }
    }

    contentItem: Item {
        implicitWidth: labels.implicitWidth + control.indicator.width + control.spacing
        implicitHeight: labels.implicitHeight

        Column {
            id: labels
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - control.indicator.width - control.spacing
            spacing: 1

            Text {
                objectName: control.objectName + "Label"
                width: parent.width
                text: control.text
                font: control.font
                color: control.inert ? Style.secondaryLabel : Style.label
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            Text {
                objectName: control.objectName + "Note"
                visible: control.inert
                width: parent.width
                text: control.note
                font.pixelSize: Style.captionSize
                color: Style.secondaryLabel
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }
    }
}
