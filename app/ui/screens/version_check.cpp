// The check for a newer version of the application, made once at start-up, and its notice in
// place of the version line.
#include <QLabel>

#include "localizable.h"
#include "rb_button.h"
#include "ui_fonts.h"
#include "version_notice.h"
#include "view_controller.h"

namespace quorvane::ui {

// Asks the service and shows a notice only when versionNoticeFor finds one; an error or a missing
// answer ends the check silently. The completion touches no member: it holds a copy of the own
// version and reaches the controller through the poster, so it does not depend on the thread the
// answer comes on.
void ViewController::checkVersion() {
    services_.account->checkVersion([post = mainPoster(), mine = services_.account->version()](
                                        const std::optional<QJsonObject>& answer,
                                        const std::optional<app::AccountServiceError>&) {
        if (!answer)
            return;
        const auto notice = versionNoticeFor(*answer, mine);
        if (!notice)
            return;
        post([notice = *notice](ViewController& vc) {
            vc.showVersionNotice(notice.serverVersion, notice.url);
        });
    });
}

void ViewController::showVersionNotice(const QString& server, const QUrl& url) {
    const QColor blue(0x00, 0x7B, 0xFF);
    // arg() with several texts fills all places in one pass, so a "%2" inside the server's version
    // is not taken for a placeholder.
    const QString title =
        QStringLiteral("%1%2, %3%4")
            .arg(Localizable::text(QStringLiteral("version_tips_1")), server,
                 Localizable::text(QStringLiteral("version_tips_2")), services_.account->version());
    versionTips_->setText(QString());
    if (!versionBtn_) {
        auto* button = new RBButton(view_);
        button->setObjectName(QStringLiteral("versionBtn"));
        button->setNormalColor(blue);
        button->setBackgroundNormalColor(Qt::white);
        button->setBackgroundHoverColor(QColor(0xEE, 0xEE, 0xEE));
        button->updateButtonApperaceWithState(button->buttonState());
        button->qv_addControlAction([this, url](RBButton*) {
            // Tested again at the click, so openUrl is handed nothing but an https address with a
            // host.
            if (httpsUrl(url.toString()))
                services_.openUrl(url);
        });
        // The interface's language follows the system's; Chinese gets the wider notice.
        const bool chinese = Localizable::language() == Localizable::Language::SimplifiedChinese;
        const int width = chinese ? 150 : 80;
        // The emptied label still has its geometry, which places the button. Its right edge stays
        // 20 from the window's, so x is kWidth - 170 in Chinese and kWidth - 100 otherwise.
        const int centreY = versionTips_->geometry().center().y();
        button->setGeometry(kWidth - 20 - width, centreY - 7, width, 14);
        button->show();
        // Brought above its siblings in the view, so none of them covers it.
        button->raise();
        versionBtn_ = button;
    }
    TitleParameters parameters;
    parameters.alignment = Qt::AlignHCenter;
    parameters.font = systemFont(10);
    parameters.color = blue;
    versionBtn_->setTitle(title, parameters);
}

}  // namespace quorvane::ui
