// The account screens' shared pieces, and the controller's helpers for their buttons: the press
// that runs while the controller lives, the empty-field tips, the completion of an account action
// on the main thread and the back button to the sign-in screen.
#include "account_screen_parts.h"

#include <QLabel>

#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "view_controller.h"

namespace quorvane::ui {

QLabel* titleAt(QWidget* parent, const char* key, const QRect& frame) {
    QLabel* label = ControlFactory::createTitleLabel(Localizable::text(QLatin1String(key)), parent);
    label->setGeometry(frame);
    return label;
}

QLineEdit* readOnlyName(const QString& username, QWidget* parent) {
    QLineEdit* field =
        titledField(parent, "username", 0, "nameField", &ControlFactory::createTextField, username);
    field->setReadOnly(true);
    field->setEnabled(false);
    // A long name shows its start; the whole name is the tooltip.
    field->setCursorPosition(0);
    field->setToolTip(username);
    return field;
}

void ViewController::onPress(RBButton* button, MainTask action) {
    button->qv_addControlAction(
        [weak = std::weak_ptr<ViewController*>(self_), action = std::move(action)](RBButton*) {
            if (const auto self = weak.lock(); self && *self)
                action(**self);
        });
}

bool ViewController::tipsIfEmpty(const char* tipsKey, std::initializer_list<QString> values) {
    for (const QString& value : values) {
        if (value.isEmpty()) {
            showMessage(Localizable::text(QLatin1String(tipsKey)));
            return true;
        }
    }
    return false;
}

app::PVAPI::Completion ViewController::reportOnMain(MainTask succeeded) const {
    return [post = mainPoster(), succeeded = std::move(succeeded)](
               const std::optional<QJsonObject>& answer,
               const std::optional<app::AccountServiceError>& error) {
        const auto msg = errorMessage(error);
        post([failed = !answer, msg, succeeded](ViewController& vc) {
            if (failed)
                vc.showMessage(msg);
            else
                succeeded(vc);
        });
    };
}

RBButton* ViewController::addBackButton(QWidget* background, int top,
                                        std::optional<unsigned> loginType) {
    RBButton* back =
        named(createBlueSmallButton(Localizable::text(QStringLiteral("back")), background),
              "backBtn", QRect(116, top, 240, 24));
    onPress(back, [loginType](ViewController& owner) {
        owner.onMain([loginType](ViewController& vc) {
            vc.switchToLoginView(loginType.value_or(vc.lastType_), QString());
        });
    });
    return back;
}

}  // namespace quorvane::ui
