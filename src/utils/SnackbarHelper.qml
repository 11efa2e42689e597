pragma Singleton
import QtQuick

// Transient message bars over the whole window. KorvaneApp hands over its overlay layer and
// the bar component; each call makes its own bar, which stays across page changes and leaves
// on its own schedule.
QtObject {
    readonly property int success: 0
    readonly property int error: 1
    readonly property int info: 2

    // Multiplies every duration of a bar's schedule; tests shorten it, the program keeps 1.
    property real timeScale: 1

    // The window-wide layer the bars are put in (set by KorvaneApp).
    property Item overlay: null

    function showSuccess(message) {
        return show(message, success)
    }
    // `detail`, when given, says why on a second line; such a bar stays until dismissed.
    function showError(message, detail) {
        return show(message, error, detail)
    }
    function showInfo(message) {
        return show(message, info)
    }
    function show(message, kind, detail) {
        if (!overlay || !barComponent) {
            console.warn("SnackbarHelper: no overlay to show a message on")
            return null
        }
        return barComponent.createObject(overlay, { "message": message, "kind": kind, "detail": detail || "" })
    }

    // The bar (MessageBar), one instance per call.
    property Component barComponent: null
}
