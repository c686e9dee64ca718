// A one-line label for texts that come from outside (account information, user names, service
// messages): a text wider than the label is cut at its end with "…", never at its start, and the
// whole text becomes the tooltip. The label keeps the whole text; text() answers what is shown.
// Main thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace quorvane::ui {

class ElidingLabel : public QLabel {
    Q_OBJECT
 public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    // Shows text, cut to the label's width where it does not fit.
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    bool isElided() const { return text() != fullText_; }

 protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

 private:
    void refresh();

    QString fullText_;
};

// text cut at its end with "…" to width pixels at metrics' font; the whole text when it fits.
QString elideAtEnd(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace quorvane::ui
