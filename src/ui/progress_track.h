#pragma once

#include <QQuickItem>
#include <QString>

// The base of the window's progress bar: a value between `from` and `to` that assistive
// technology reads as a progress bar's value (Qt 6.4 gives QML progress bars no value
// interface), named by `text` (for example "42%"). QML draws the track and the bar on it.
class ProgressTrack : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double from READ from WRITE setFrom NOTIFY rangeChanged)
    Q_PROPERTY(double to READ to WRITE setTo NOTIFY rangeChanged)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The value's place between from and to, 0 to 1.
    Q_PROPERTY(double position READ position NOTIFY valueChanged)
public:
    explicit ProgressTrack(QQuickItem *parent = nullptr);

    double from() const { return _from; }
    void setFrom(double from);
    double to() const { return _to; }
    void setTo(double to);
    double value() const { return _value; }
    void setValue(double value);
    QString text() const { return _text; }
    void setText(const QString &text);
    double position() const;

Q_SIGNALS:
    void rangeChanged();
    void valueChanged();
    void textChanged();

private:
    double _from = 0.0;
    double _to = 1.0;
    double _value = 0.0;
    QString _text;
};
