// A button that shows an offer: a description at the top left and a price at the bottom right,
// both white on the button's own background. Whoever uses it sets the two labels' texts.
#pragma once

#include "rb_button.h"

class QLabel;

namespace quorvane::ui {

class YLPackageButton : public RBButton {
    Q_OBJECT
 public:
    explicit YLPackageButton(QWidget* parent = nullptr);

    QLabel* desLabel() const { return desLabel_; }
    void setDesLabel(QLabel* label);
    QLabel* priceLabel() const { return priceLabel_; }
    void setPriceLabel(QLabel* label);

 protected:
    void resizeEvent(QResizeEvent* event) override;

 private:
    void initUI();
    void placeLabels();

    QLabel* desLabel_ = nullptr;
    QLabel* priceLabel_ = nullptr;
};

}  // namespace quorvane::ui
