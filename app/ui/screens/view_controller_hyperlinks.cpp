// The window controller's links in labels.
#include <QColor>

#include <algorithm>

#include "view_controller.h"

namespace quorvane::ui {

namespace {

const QColor kSystemBlue(0x00, 0x7A, 0xFF);

// QFont keeps its size either in points or in pixels and answers -1 for the other, so at most one
// size is written. The family stands in single quotes because the result goes inside a
// double-quoted style attribute.
QString fontStyle(const QFont& font) {
    QString style = QStringLiteral("font-family:'%1';").arg(font.family().toHtmlEscaped());
    if (font.pointSizeF() > 0)
        style += QStringLiteral("font-size:%1pt;").arg(font.pointSizeF());
    else if (font.pixelSize() > 0)
        style += QStringLiteral("font-size:%1px;").arg(font.pixelSize());
    if (font.bold())
        style += QStringLiteral("font-weight:bold;");
    if (font.italic())
        style += QStringLiteral("font-style:italic;");
    return style;
}

}  // namespace

QString ViewController::hyperlinkFromString(const QString& text, const QUrl& url,
                                            const QFont& font) {
    // One arg() call with four values fills the markers in a single pass. Chained calls would
    // search the inserted address again and take the "%20" of an encoded space for a marker.
    return QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:underline;%3\">%4</a>")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), kSystemBlue.name(), fontStyle(font),
             text.toHtmlEscaped());
}

void ViewController::setHyperlinkDic(const QMap<QString, QUrl>& dic, QLabel* textField) {
    if (!textField)
        return;
    QStringList words = dic.keys();
    // An empty word would match at every position and advance by nothing, so the loop below would
    // never end.
    words.removeAll(QString());
    // Longest first, because find_if stops at the first match: with "Terms" and "Terms of Use",
    // the text "Terms of Use" becomes one link, not a link on "Terms" alone.
    std::sort(words.begin(), words.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // Read as plain text. A label that already went through here holds markup, which a second call
    // would escape and show as text.
    const QString text = textField->text();
    const QFont font = textField->font();
    QString html;
    for (qsizetype at = 0; at < text.size();) {
        const auto word = std::find_if(words.begin(), words.end(), [&](const QString& w) {
            return QStringView(text).mid(at).startsWith(w);
        });
        if (word != words.end()) {
            html += hyperlinkFromString(*word, dic.value(*word), font);
            at += word->size();
        } else {
            html += QString(text.at(at)).toHtmlEscaped();
            ++at;
        }
    }
    textField->setTextFormat(Qt::RichText);
    textField->setText(html);
    textField->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The label opens links itself and then does not emit linkActivated.
    textField->setOpenExternalLinks(true);
}

void ViewController::beginUpdateInfo(int) {}

void ViewController::beginUpdateGroupInfo(int) {}

}  // namespace quorvane::ui
