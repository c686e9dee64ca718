// What a tooltip shows, found the way Qt shows it: the text its document holds, the resources its
// layout asks for, and the size of the tooltip window on the screen.
#pragma once

#include <QApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

namespace quorvane::ui::testing {

// A document that notes every resource its layout asks for, and loads none.
class ResourceProbe : public QTextDocument {
 public:
    QList<QUrl> asked;

 protected:
    QVariant loadResource(int, const QUrl& name) override {
        asked << name;
        return QVariant();
    }
};

struct ToolTipSeen {
    QString plainText;      // the text shown, without the invisible breaks (U+200B, U+2060)
    QList<QUrl> resources;  // what laying the tooltip out asked to load
};

// Lays tip out and draws its top as a tooltip does: as rich text when Qt takes it for rich text.
// (An image of a given size is loaded only when it is drawn.)
inline ToolTipSeen seeToolTip(const QString& tip) {
    ResourceProbe document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    document.adjustSize();
    QImage canvas(1000, 1000, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    document.drawContents(&painter, QRectF(canvas.rect()));
    painter.end();
    QString text = document.toPlainText();
    text.remove(QChar(0x200B));
    text.remove(QChar(0x2060));
    return {text, document.asked};
}

// The size of the tooltip window that Qt shows for tip over widget.
inline QSize shownToolTipSize(const QString& tip, QWidget* widget) {
    QToolTip::showText(widget->mapToGlobal(QPoint(2, 2)), tip, widget);
    QSize size;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
            size = w->size();
    }
    QToolTip::hideText();
    return size;
}

}  // namespace quorvane::ui::testing
