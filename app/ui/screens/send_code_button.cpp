/*
 * Sets up a count-down button whose title and colours are supplied by two callbacks, one run while
 * it counts and one at the end. The count itself is started by the caller, which also chooses its
 * length.
 */
#include "send_code_button.h"

#include "localizable.h"
#include "ui_fonts.h"

namespace quorvane::ui {

namespace {

const QColor kIdleBackground(0xCC, 0xE5, 0xFF);
const QColor kCountingBackground(0xEF, 0xEF, 0xEF);
const QColor kHoverBackground(0xC5, 0xC5, 0xC5);

}  // namespace

HNCountDownButton* makeSendCodeButton(Scheduler& scheduler, QWidget* parent) {
    auto* button = new HNCountDownButton(scheduler, parent);
    button->setTitle(Localizable::text(QStringLiteral("send_code")),
                     TitleParameters{Qt::AlignHCenter, QColor(Qt::black), systemFont(12)});
    button->setBackgroundNormalColor(kIdleBackground);
    button->setBackgroundHoverColor(kHoverBackground);
    button->updateButtonApperaceWithState(RBButtonStateNormal);
    button->show();
    button->countDownChanging([](HNCountDownButton* b, qulonglong count) {
        b->setBackgroundNormalColor(kCountingBackground);
        b->setBackgroundHoverColor(kHoverBackground);
        // Zero-padded to two digits, so 9 gives "09s" and then the retry_after text.
        return QStringLiteral("%1s%2")
            .arg(count, 2, 10, QLatin1Char('0'))
            .arg(Localizable::text(QStringLiteral("retry_after")));
    });
    // The counting callback replaced the idle background, so it has to be put back here along with
    // the title.
    button->countDownFinished([](HNCountDownButton* b, qulonglong) {
        b->setBackgroundNormalColor(kIdleBackground);
        b->setBackgroundHoverColor(kHoverBackground);
        return Localizable::text(QStringLiteral("send_code"));
    });
    return button;
}

}  // namespace quorvane::ui
