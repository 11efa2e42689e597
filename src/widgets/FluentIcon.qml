import QtQuick
import Korvane

// An icon named by its code point in the Windows icon font, taken from Glyphs (Glyphs.help).
// The glyph table lives in gui.cmake; each code point is a Fluent System Icon in the resources.
SvgIcon {
    id: icon

    property string glyph
    property real size: 18
    // Name for assistive technology; an icon without one is decorative.
    property string accessibleName

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    color: DesktopTheme.iconColor
    source: glyph.length > 0
            ? "qrc:/qt/qml/Korvane/icons/" + ("0000" + glyph.charCodeAt(0).toString(16)).slice(-4) + ".svg"
            : ""

    Accessible.role: Accessible.Graphic
    Accessible.name: accessibleName
    Accessible.ignored: accessibleName.length === 0
}
