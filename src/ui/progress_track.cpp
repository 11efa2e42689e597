/*
 * Keeps the range, value and text of a progress bar and presents them to assistive technology. The
 * setters ignore an unchanged value and otherwise emit their signals; position() turns the three
 * numbers into a fraction. The first track made installs a factory, through which Qt obtains the
 * accessible object for a track. That object keeps no copy of the numbers but reads them from the
 * track when asked.
 */
#include "ui/progress_track.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickWindow>

#include <algorithm>

namespace {

// What assistive technology sees of a ProgressTrack: a progress bar with its value.
class ProgressTrackAccessible : public QAccessibleObject, public QAccessibleValueInterface {
public:
    explicit ProgressTrackAccessible(ProgressTrack *track) : QAccessibleObject(track) {}

    // The constructor takes only a ProgressTrack, so the static cast fits the object stored by the
    // base class.
    ProgressTrack *track() const { return static_cast<ProgressTrack *>(object()); }

    QWindow *window() const override { return track()->window(); }
    QAccessibleInterface *parent() const override
    {
        // The nearest ancestor that assistive technology knows, else the window.
        for (QQuickItem *item = track()->parentItem(); item; item = item->parentItem())
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item))
                return iface;
        return track()->window() ? QAccessible::queryAccessibleInterface(track()->window()) : nullptr;
    }
    // The bar is a leaf to assistive technology, so the child queries all answer with none.
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override
    {
        // One text serves as both name and value; the number itself goes out through
        // currentValue().
        if (type == QAccessible::Name || type == QAccessible::Value)
            return track()->text();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        if (!track()->isVisible())
            state.invisible = true;
        return state;
    }
    QRect rect() const override
    {
        if (!track()->window())
            return {};
        // Scene coordinates count from the window's corner, and mapToGlobal() adds its place on
        // the screen: scene point (20, 10) in a window at (300, 200) gives (320, 210).
        const QRectF scene = track()->mapRectToScene(QRectF(0, 0, track()->width(), track()->height()));
        return QRect(track()->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // QAccessibleObject knows nothing of the second base class, so the value interface is
        // handed out here; without this, Qt would not find the value methods below.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QVariant currentValue() const override { return track()->value(); }
    // Does nothing, in keeping with the readOnly state reported above.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return track()->to(); }
    QVariant minimumValue() const override { return track()->from(); }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface *progressTrackFactory(const QString &, QObject *object)
{
    if (auto *track = qobject_cast<ProgressTrack *>(object))
        return new ProgressTrackAccessible(track);
    // Null lets Qt go on to ask another factory about the object.
    return nullptr;
}

} // namespace

ProgressTrack::ProgressTrack(QQuickItem *parent) : QQuickItem(parent)
{
    // Asked before Qt Quick's own factory, which answers only at the QQuickItem level.
    static const bool installed = [] {
        // The static's initializer runs once per process, so later tracks do not install the
        // factory again.
        QAccessible::installFactory(progressTrackFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ProgressTrack::setFrom(double from)
{
    if (_from == from)
        return;
    _from = from;
    Q_EMIT rangeChanged();
    // position() depends on the bounds too, so moving one is announced as a change of value even
    // though _value stays the same.
    Q_EMIT valueChanged();
}

void ProgressTrack::setTo(double to)
{
    if (_to == to)
        return;
    _to = to;
    Q_EMIT rangeChanged();
    Q_EMIT valueChanged();
}

void ProgressTrack::setValue(double value)
{
    if (_value == value)
        return;
    _value = value;
    Q_EMIT valueChanged();
    // The event is built only while assistive technology is in use.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

void ProgressTrack::setText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    Q_EMIT textChanged();
}

double ProgressTrack::position() const
{
    // An empty or reversed range gives 0, which also avoids dividing by zero. Otherwise, with a
    // range of 0 to 200, a value of 50 gives 0.25 and one of 250 is clamped to 1.
    if (_to <= _from)
        return 0.0;
    return std::clamp((_value - _from) / (_to - _from), 0.0, 1.0);
}
