#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

#include <vector>

// A QR code of `text` (libqrencode, error correction M), drawn as dark modules on a light
// ground with the four-module quiet zone that scanners need, at the largest whole number of
// pixels per module that fits the item.
class QrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)
    // Modules per side without the quiet zone; 0 when there is nothing to draw.
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)
public:
    explicit QrCode(QQuickItem *parent = nullptr);
    ~QrCode() override;

    QString text() const { return _text; }
    void setText(const QString &text);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    QColor background() const { return _background; }
    void setBackground(const QColor &color);
    int modules() const;

    void paint(QPainter *painter) override;

    static constexpr int kQuietZone = 4;

Q_SIGNALS:
    void textChanged();
    void colorChanged();
    void backgroundChanged();

private:
    QString _text;
    QColor _color = Qt::black;
    QColor _background = Qt::white;
    // Row by row, true for a dark module; _side modules per row.
    std::vector<bool> _dark;
    int _side = 0;
};
