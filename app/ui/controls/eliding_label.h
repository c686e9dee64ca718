// A one-line label for texts that come from outside (account information, user names, service
// messages), shown as plain text: line breaks and other control characters show as spaces, a text
// wider than the label is cut at its end with "…" (never at its start), and then the whole text,
// escaped and cut to a bounded length, is the tooltip (plainTextToolTip). The label keeps the text
// as given; text() answers what is shown. Main thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace quorvane::ui {

class ElidingLabel : public QLabel {
    Q_OBJECT
 public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    // Shows text on one line, cut to the label's width where it does not fit.
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    // Whether the label shows less than the whole text, whatever tooltip it has.
    bool isElided() const { return elided_; }

 protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

 private:
    void refresh();

    QString fullText_;
    bool elided_ = false;  // as the last fit of fullText_ to the label's width found
};

}  // namespace quorvane::ui
