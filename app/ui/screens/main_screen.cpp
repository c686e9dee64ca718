/*
 * Lays out the signed-in user's screen once, in the constructor, as a column in which rows are
 * placed from the bottom of the one above. The user is read only while building, so a later change
 * of the account does not show here. Presses leave as signals; the screen itself starts no
 * connection and no sign-out.
 */
#include "main_screen.h"

#include <QCheckBox>
#include <QLabel>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "eliding_label.h"
#include "localizable.h"
#include "pv_user_model.h"
#include "rb_button.h"
#include "ui_fonts.h"
#include "user_name_mask.h"

namespace quorvane::ui {

namespace {

const QColor kOrange(0xFF, 0x9A, 0x00);

TitleParameters connectTitle() {
    TitleParameters p;
    p.alignment = Qt::AlignHCenter;
    p.color = QColor(Qt::white);
    p.font = boldSystemFont(14);
    return p;
}

}  // namespace

MainScreen::MainScreen(const ScreenServices& services,
                       const std::shared_ptr<app::PVUserModel>& user, bool bootConnect,
                       QWidget* parent)
    : AccountScreen(services, QStringLiteral("mainBgView"), 97, parent) {
    QLabel* title = titleAt(this, "username", QRect(116, 0, 80, 14));
    title->setObjectName(QStringLiteral("userNameTitle"));

    // The account's information and name come from the service: cut at their ends, never drawn
    // over the title beside them.
    auto* info = new ElidingLabel(this);
    info->setObjectName(QStringLiteral("userInfoLabel"));
    info->setFont(systemFont(10));
    info->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The right edge lies at kWidth - 116, mirroring the title's left margin of 116.
    info->setGeometry(kWidth - 116 - 160, 0, 160, 14);
    info->setFullText(user ? user->info() : QString());

    auto* name = new ElidingLabel(this);
    name->setObjectName(QStringLiteral("userNameLabel"));
    name->setFont(boldSystemFont(14));
    name->setAlignment(Qt::AlignCenter);
    // QRect::bottom() is top + height - 1, so + 1 gives the true edge and + 4 the gap. The title
    // ends at 14, so the name starts at 18, the connect button at 42, sign-out at 78 and the check
    // box at 106.
    name->setGeometry(116, title->geometry().bottom() + 1 + 4, 240, 20);
    name->setFullText(maskedUserName(user ? user->username() : QString()));

    const QString connectText = Localizable::text(QStringLiteral("connect"));
    connnectBtn_ = named(ControlFactory::createActionButton(connectText, this), "connnectBtn",
                         QRect(116, name->geometry().bottom() + 1 + 4, 240, 32));
    ControlFactory::setTitleButton(connnectBtn_, connectText, connectTitle());
    connect(connnectBtn_, &RBButton::actionSent, this, &MainScreen::connectPressed);

    RBButton* signOut =
        named(ControlFactory::createSmallButton(Localizable::text(QStringLiteral("loginout")),
                                                kOrange, this),
              "loginOutBtn", QRect(116, connnectBtn_->geometry().bottom() + 1 + 4, 240, 24));
    onPress(signOut, [this] { emit signOutPressed(); });

    checkBox_ = new QCheckBox(this);
    checkBox_->setObjectName(QStringLiteral("checkBox"));
    // This does not report the initial state as a user's choice: clicked, connected below, does
    // not fire for setChecked().
    checkBox_->setChecked(bootConnect);
    TitleParameters boxTitle;
    boxTitle.alignment = Qt::AlignLeft;
    boxTitle.color = QColor(Qt::black);
    boxTitle.font = systemFont(12);
    ControlFactory::setTitleButton(checkBox_, Localizable::text(QStringLiteral("auto_connect")),
                                   boxTitle);
    checkBox_->setGeometry(116, signOut->geometry().bottom() + 1 + 4, 150, 17);
    // The box has already toggled when clicked arrives, so a receiver reads the new state from the
    // sender.
    connect(checkBox_, &QCheckBox::clicked, this, [this] { emit autoConnectClicked(checkBox_); });
}

}  // namespace quorvane::ui
