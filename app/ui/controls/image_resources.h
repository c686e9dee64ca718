// The application's own images ("yelto_on", "yelto_off", "icon_logo_bg_h"), drawn from the SVG
// resources. An unknown name gives a null pixmap or an empty icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace quorvane::ui {

class ImageResources {
 public:
    static bool exists(const QString& name);
    // The natural size of the image in pixels (its view box), or an empty size.
    static QSize naturalSize(const QString& name);
    static QPixmap pixmap(const QString& name, const QSize& size, qreal devicePixelRatio = 1.0);
    // An icon with pixmaps at the usual tray and menu sizes.
    static QIcon icon(const QString& name);
};

}  // namespace quorvane::ui
