import QtQuick
import QtQuick.Layouts
import Korvane

// The card surface: rounded by 4, a hairline border, its children in one column.
Rectangle {
    id: card

    default property alias contentData: column.data
    property int padding: 12
    property alias spacing: column.spacing

    radius: 4
    color: DesktopTheme.cardBackground
    border.width: 1
    border.color: DesktopTheme.cardStroke
    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 8
    }
}
