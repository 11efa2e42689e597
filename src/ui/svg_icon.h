#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QUrl>

// Draws a one-colour SVG (a Fluent System Icon) filled with `color`, at the item's size.
// FluentIcon.qml puts a code point and the theme's defaults in front of it.
class SvgIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY sourceChanged)
public:
    explicit SvgIcon(QQuickItem *parent = nullptr);

    QUrl source() const { return _source; }
    void setSource(const QUrl &source);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    bool isValid() const { return _renderer.isValid(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void colorChanged();

private:
    QUrl _source;
    QColor _color = Qt::black;
    QSvgRenderer _renderer;
};
