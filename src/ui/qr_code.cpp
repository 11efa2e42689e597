/*
 * Encodes a text into a square matrix of modules when the text is set, and paints that matrix as
 * filled squares whenever the item is drawn. paint() relies on setText() keeping _side and _dark
 * in step: a side of 0 means only the background is filled.
 */
#include "ui/qr_code.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>

QrCode::QrCode(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    // Crisp module edges: scanners read sharp squares best.
    setAntialiasing(false);
}

QrCode::~QrCode() = default;

void QrCode::setText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    _dark.clear();
    _side = 0;
    if (!text.isEmpty()) {
        const QByteArray bytes = text.toUtf8();
        // A null result, as for a text too long for a QR code, leaves _side at 0, so the previous
        // code is not shown.
        if (QRcode *code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M)) {
            _side = code->width;
            _dark.resize(static_cast<size_t>(_side) * _side);
            // The lowest bit holds dark or light; libqrencode keeps other flags in the rest.
            for (size_t i = 0; i < _dark.size(); ++i)
                _dark[i] = code->data[i] & 1;
            QRcode_free(code);
        }
    }
    update();
    Q_EMIT textChanged();
}

void QrCode::setColor(const QColor &color)
{
    if (_color == color)
        return;
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void QrCode::setBackground(const QColor &color)
{
    if (_background == color)
        return;
    _background = color;
    update();
    Q_EMIT backgroundChanged();
}

int QrCode::modules() const
{
    return _side;
}

void QrCode::paint(QPainter *painter)
{
    painter->fillRect(QRectF(0, 0, width(), height()), _background);
    if (_side == 0)
        return;
    const int side = _side;
    const int total = side + 2 * kQuietZone;
    // With 21 modules, total is 29: a 100 by 100 item gets 3 pixels per module, and x0 is 6 + 12 =
    // 18.
    const int cell = static_cast<int>(std::floor(std::min(width(), height()) / total));
    if (cell < 1)
        return;
    const int x0 = static_cast<int>((width() - total * cell) / 2) + kQuietZone * cell;
    const int y0 = static_cast<int>((height() - total * cell) / 2) + kQuietZone * cell;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (_dark[static_cast<size_t>(y) * side + x])
                painter->fillRect(x0 + x * cell, y0 + y * cell, cell, cell, _color);
}
