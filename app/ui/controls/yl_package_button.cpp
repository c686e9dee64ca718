#include "yl_package_button.h"

#include <QLabel>

#include "ui_fonts.h"

namespace quorvane::ui {
namespace {

QLabel* makeOfferLabel(QWidget* parent, const QFont& font, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QPalette palette = label->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, Qt::white);
    }
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);  // not the button's text colour
    // The labels are inert: they only show text, and clicks pass through to the button. (A
    // disabled label would draw its text greyed instead of white.)
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

YLPackageButton::YLPackageButton(QWidget* parent) : RBButton(parent) {
    initUI();
}

void YLPackageButton::initUI() {
    setTitle(QString());
    desLabel_ = makeOfferLabel(this, boldSystemFont(18), Qt::AlignLeft);
    desLabel_->setObjectName(QStringLiteral("desLabel"));
    priceLabel_ = makeOfferLabel(this, systemFont(16), Qt::AlignRight);
    priceLabel_->setObjectName(QStringLiteral("priceLabel"));
    placeLabels();
}

void YLPackageButton::setDesLabel(QLabel* label) {
    desLabel_ = label;
    placeLabels();
}

void YLPackageButton::setPriceLabel(QLabel* label) {
    priceLabel_ = label;
    placeLabels();
}

void YLPackageButton::placeLabels() {
    // Description: 11 from the top, 10 from the left, to the right edge, 25 high.
    if (desLabel_)
        desLabel_->setGeometry(10, 11, std::max(0, width() - 10), 25);
    // Price: 63 by 22 in the bottom-right corner, 8 from the right and 7 from the bottom.
    if (priceLabel_)
        priceLabel_->setGeometry(width() - 8 - 63, height() - 7 - 22, 63, 22);
}

void YLPackageButton::resizeEvent(QResizeEvent* event) {
    RBButton::resizeEvent(event);
    placeLabels();
}

}  // namespace quorvane::ui
