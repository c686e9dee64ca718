// What a tooltip shows, found the way Qt shows it: the text its document holds, the resources its
// layout asks for, and the size of the tooltip window on the screen.
#pragma once

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include <algorithm>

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
    QString plainText;      // the text shown, without the breaks that wrap it: the invisible
                            // ones (U+200B) and line breaks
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
    text.remove(QChar(u'\n'));
    return {text, document.asked};
}

// The width Qt wraps a tooltip's rich text to: 80 "x" of the tooltip's font
// (QTextDocument::adjustSize() in the tooltip's label).
inline qreal toolTipWrapWidth() {
    return 80 * QFontMetrics(QToolTip::font()).horizontalAdvance(QChar(u'x'));
}

// The widest line of tip laid out as the tooltip's label lays it out: a document in the tooltip's
// font that wraps only at word boundaries (never "anywhere" in a word), sized by
// QTextDocument::adjustSize().
inline qreal widestToolTipLine(const QString& tip) {
    QTextDocument document;
    document.setDefaultFont(QToolTip::font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    document.adjustSize();
    qreal widest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            widest = std::max(widest, layout->lineAt(i).naturalTextWidth());
    }
    return widest;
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
