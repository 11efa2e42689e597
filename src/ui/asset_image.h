#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QUrl>

// An image from the program's resources (PNG, or SVG drawn crisp at any size), painted by
// the item itself. Its implicit size is the image's natural size. Unlike Image it makes no
// scene-graph texture, which Qt 6.4's software renderer (offscreen tests, renderer) leaks.
class AssetImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool valid READ isValid NOTIFY sourceChanged)
public:
    explicit AssetImage(QQuickItem *parent = nullptr);

    QUrl source() const { return _source; }
    void setSource(const QUrl &source);
    bool isValid() const { return !_image.isNull() || _svg.isValid(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();

private:
    QUrl _source;
    QImage _image;
    QSvgRenderer _svg;
};
