pragma Singleton
import QtQml

// The icons of the window by meaning: code points of the Windows icon font. gui.cmake maps each
// one to the Fluent System Icon that FluentIcon draws for it.
QtObject {
    readonly property string home: "\uE80F"
    readonly property string sync: "\uE895"
    readonly property string settings: "\uE713"
    readonly property string list: "\uEA37"
    readonly property string info: "\uE946"
    readonly property string infoFilled: "\uF167"
    readonly property string help: "\uE897"
    readonly property string database: "\uEFC7"
    readonly property string cloud: "\uE753"
    readonly property string checkMark: "\uE73E"
    readonly property string checkMarkCircle: "\uE930"
    readonly property string checkMarkCircleFilled: "\uEC61"
    readonly property string checkBoxChecked: "\uE73A"
    readonly property string cross: "\uE711"
    readonly property string close: "\uE894"
    readonly property string dismissCircleFilled: "\uEA39"
    readonly property string error: "\uE783"
    readonly property string warning: "\uE7BA"
    readonly property string shield: "\uEA18"
    readonly property string lock: "\uE72E"
    readonly property string undo: "\uE7A7"
    readonly property string night: "\uE9C2"
    readonly property string sun: "\uE9BD"
    readonly property string table: "\uED86"
    readonly property string play: "\uE917"
    readonly property string refresh: "\uE72C"
    readonly property string phone: "\uE717"
    readonly property string chart: "\uE9D2"
    readonly property string chevronDown: "\uE70D"
    readonly property string copy: "\uE8C8"
    readonly property string edit: "\uE70F"
    readonly property string qrCode: "\uED14"
}
