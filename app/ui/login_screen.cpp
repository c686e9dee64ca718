// The sign-in screen as the start-up and sign-out paths need it: a user name, a password and the
// login button. The second factor and the account flows come with their own screens.
#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "qv_secure_text_field.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "view_controller.h"

namespace quorvane::ui {

void ViewController::setupLoginView(unsigned loginType, const QString& username) {
    Q_UNUSED(loginType);
    QWidget* background = makeScreenBackground(77, QStringLiteral("loginBgView"));
    loginBgView_ = background;

    QLabel* nameTitle = createTitleLabel(Localizable::text(QStringLiteral("username")), background);
    nameTitle->setGeometry(116, 0, 80, 14);
    QVTextField* nameField = createTextField(username, background);
    nameField->setObjectName(QStringLiteral("nameField"));
    nameField->setGeometry(116, 15, 240, 24);
    QLabel* pwdTitle = createTitleLabel(Localizable::text(QStringLiteral("login_pwd")), background);
    pwdTitle->setGeometry(116, 43, 80, 14);
    QVSecureTextField* pwdField = createPwdTextField(QString(), background);
    pwdField->setObjectName(QStringLiteral("pwdField"));
    pwdField->setGeometry(116, 58, 240, 24);
    RBButton* login = createActionButton(Localizable::text(QStringLiteral("login")), background);
    login->setObjectName(QStringLiteral("loginBtn"));
    login->setGeometry(116, 92, 240, 25);

    QPointer<QVTextField> name(nameField);
    QPointer<QVSecureTextField> pwd(pwdField);
    login->qv_addControlAction([this, name, pwd](RBButton* sender) {
        if (!name || !pwd)
            return;
        const QString user = name->text().trimmed();
        const QString password = pwd->text();
        if (user.isEmpty() || password.isEmpty()) {
            showMessage(Localizable::text(QStringLiteral("login_tips")));
            return;
        }
        sender->setEnabled(false);
        QPointer<RBButton> button(sender);
        app::PVAPI::login_username(
            user, password, QString(), QString(), QString(),
            [post = mainPoster(), button](const std::optional<QJsonObject>& answer,
                                          const std::optional<app::AccountServiceError>& error) {
                post([button, answer, error](ViewController& vc) {
                    if (button)
                        button->setEnabled(true);
                    if (error || !answer) {
                        const QJsonValue msg =
                            error ? error->userInfo.value(QStringLiteral("msg")) : QJsonValue();
                        vc.showMessage(msg.isString() ? std::optional<QString>(msg.toString())
                                                      : std::nullopt);
                        return;
                    }
                    auto signedIn = app::PVUserModel::fromLoginAnswer(*answer);
                    vc.appModel_.setCurrentUser(signedIn);
                    const QString isp = signedIn->ipinfo().value(QStringLiteral("ISP")).toString();
                    if (vc.connectHelp_)
                        vc.connectHelp_->setUser_ISP(isp.isEmpty() ? QStringLiteral("ctn") : isp);
                    vc.switchToMainView(signedIn);
                });
            });
    });
    connect(pwdField, &QLineEdit::returnPressed, login, [login] { login->qv_doBlock(); });
}

}  // namespace quorvane::ui
