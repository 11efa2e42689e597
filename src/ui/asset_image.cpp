/*
 * Loads a picture from a resource or local URL into one of two holders, a QImage or an SVG
 * renderer, and paints the filled one stretched over the whole item.
 */
#include "ui/asset_image.h"

#include <QPainter>

AssetImage::AssetImage(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AssetImage::setSource(const QUrl &source)
{
    if (_source == source)
        return;
    _source = source;
    // QImage and QSvgRenderer want a resource path, not a URL: "qrc:/a/b.png" becomes ":/a/b.png".
    const QString path =
        source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path() : source.toLocalFile();
    _image = QImage();
    // Emptied as well, since paint() prefers a valid SVG: a leftover one would hide a newly loaded
    // PNG.
    _svg.load(QByteArray());
    QSizeF natural;
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        _svg.load(path);
        natural = _svg.defaultSize();
    } else if (_image.load(path)) {
        natural = _image.deviceIndependentSize();
    }
    setImplicitSize(natural.width(), natural.height());
    update();
    Q_EMIT sourceChanged();
}

void AssetImage::paint(QPainter *painter)
{
    const QRectF target(0, 0, width(), height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (_svg.isValid())
        _svg.render(painter, target);
    else if (!_image.isNull())
        painter->drawImage(target, _image);
}
