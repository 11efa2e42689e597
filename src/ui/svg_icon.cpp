/*
 * Renders an SVG into an off-screen image, recolours that image and draws it on the item. The
 * source is loaded once, when it is set, while the tinting is repeated on each paint.
 */
#include "ui/svg_icon.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>

SvgIcon::SvgIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void SvgIcon::setSource(const QUrl &source)
{
    if (_source == source)
        return;
    _source = source;
    // QSvgRenderer takes a file name, not a URL: "qrc:/a/b.svg" becomes ":/a/b.svg".
    const QString path =
        source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path() : source.toLocalFile();
    _renderer.load(path);
    update();
    Q_EMIT sourceChanged();
}

void SvgIcon::setColor(const QColor &color)
{
    if (_color == color)
        return;
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void SvgIcon::paint(QPainter *painter)
{
    if (!_renderer.isValid() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Sized in device pixels to stay sharp: 24 by 24 at ratio 1.5 gives 36 by 36.
    QImage image((QSizeF(width(), height()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // This painter must end before the image is drawn below, hence the inner block.
        QPainter tint(&image);
        tint.setRenderHint(QPainter::Antialiasing);
        _renderer.render(&tint, QRectF(0, 0, width(), height()));
        // Keep the glyph's coverage, replace its colour.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(0, 0, width(), height()), _color);
    }
    painter->drawImage(QRectF(0, 0, width(), height()), image);
}
