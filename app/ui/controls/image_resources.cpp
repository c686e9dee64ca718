/*
 * Finds an SVG resource by name and renders it afresh for each requested size, so no bitmap is
 * ever scaled. Icons are built from the natural size and the same pixmap drawing.
 */
#include "image_resources.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace quorvane::ui {
namespace {

QString resourcePath(const QString& name) {
    return QStringLiteral(":/images/%1.svg").arg(name);
}

}  // namespace

bool ImageResources::exists(const QString& name) {
    return QFile::exists(resourcePath(name));
}

QSize ImageResources::naturalSize(const QString& name) {
    if (!exists(name))
        return {};
    QSvgRenderer renderer(resourcePath(name));
    return renderer.isValid() ? renderer.defaultSize() : QSize();
}

QPixmap ImageResources::pixmap(const QString& name, const QSize& size, qreal devicePixelRatio) {
    if (!exists(name) || size.isEmpty() || devicePixelRatio <= 0)
        return {};
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return {};
    // The pixmap is allocated in device pixels but painted in logical ones: 20 by 10 at ratio 2
    // gives 40 by 20 pixels.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon ImageResources::icon(const QString& name) {
    QIcon icon;
    const QSize natural = naturalSize(name);
    if (natural.isEmpty())
        return icon;
    for (int height : {16, 22, 24, 32, 48, 64}) {
        // The box is 16 times as wide as high, so the height normally decides: a 200 by 100 image
        // at height 16 becomes 32 by 16.
        const QSize size = natural.scaled(QSize(height * 16, height), Qt::KeepAspectRatio);
        icon.addPixmap(pixmap(name, size));
    }
    return icon;
}

}  // namespace quorvane::ui
