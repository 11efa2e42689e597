import QtQuick
import QtQuick.Shapes
import Korvane

// Indeterminate progress ring: a spinning arc in the accent colour.
Item {
    id: ring

    property real strokeWidth: 2
    property color color: DesktopTheme.accent
    property bool running: visible

    implicitWidth: 16
    implicitHeight: 16

    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Working")

    Shape {
        id: shape
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: (ring.width - ring.strokeWidth) / 2
                radiusY: (ring.height - ring.strokeWidth) / 2
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.running
        }
    }
}
