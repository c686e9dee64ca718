/*
 * Gives the account screens their frame and the steps they share. A press runs the action set by
 * onPress, which may stop at tipsIfEmpty or call the account service with a completion from
 * reportOnScreen. That completion posts to the main thread and ends in a message signal or the
 * success step.
 */
#include "account_screen.h"

#include <QPalette>

#include "account_screen_parts.h"
#include "control_factory.h"
#include "localizable.h"
#include "login_types.h"
#include "qv_text_field.h"
#include "rb_button.h"
#include "send_code_button.h"

namespace quorvane::ui {

AccountScreen::AccountScreen(const ScreenServices& services, const QString& name, int top,
                             QWidget* parent)
    : QWidget(parent), services_(services), poster_(services.scheduler, this) {
    setObjectName(name);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // Without this a plain child widget would not paint the white Window colour set above.
    setAutoFillBackground(true);
    setGeometry(0, top, kWidth, kHeight);
}

// Stops at the first empty value, so one message is emitted however many are empty.
bool AccountScreen::tipsIfEmpty(const char* tipsKey, std::initializer_list<QString> values) {
    for (const QString& value : values) {
        if (value.isEmpty()) {
            emit message(Localizable::text(QLatin1String(tipsKey)));
            return true;
        }
    }
    return false;
}

AccountService::Completion AccountScreen::reportOnScreen(std::function<void()> succeeded) {
    // The poster is copied into the completion, which may be called after the screen has gone.
    return [poster = poster_, self = this, succeeded = std::move(succeeded)](
               const std::optional<QJsonObject>& answer,
               const std::optional<app::AccountServiceError>& error) {
        // Worked out before posting, because error is only a reference. Failure is judged by the
        // missing answer, not by error.
        const auto msg = errorMessage(error);
        // self is only used in the task, which runs while the screen lives.
        poster.post([self, failed = !answer, msg, succeeded] {
            if (failed)
                emit self->message(msg);
            else
                succeeded();
        });
    };
}

RBButton* AccountScreen::addBackButton(int top, std::optional<unsigned> loginType) {
    RBButton* back = named(
        ControlFactory::createBlueSmallButton(Localizable::text(QStringLiteral("back")), this),
        "backBtn", QRect(116, top, 240, 24));
    onPress(back, [this, loginType] {
        // The switch happens on a later turn, after the press has finished with this screen.
        poster_.post([this, loginType] { emit signInRequested(loginType, QString()); });
    });
    return back;
}

RBButton* AccountScreen::addActionButton(const char* key, const char* name, int top) {
    return named(ControlFactory::createActionButton(Localizable::text(QLatin1String(key)), this),
                 name, QRect(116, top, 240, 25));
}

// With top 43 the title sits at 43 and the field and button at 57.
AccountScreen::CodeRow AccountScreen::addCodeRow(int top) {
    titleAt(this, "phone_code", QRect(116, top, 80, 14));
    HNCountDownButton* send =
        named(makeSendCodeButton(scheduler(), this), "sendCodeBtn", QRect(266, top + 14, 90, 24));
    QLineEdit* code = named(ControlFactory::createTextField(QString(), this), "codeField",
                            QRect(116, top + 14, 140, 24));
    return {code, send};
}

void AccountScreen::onPress(RBButton* button, std::function<void()> action) {
    button->qv_addControlAction([action = std::move(action)](RBButton*) { action(); });
}

}  // namespace quorvane::ui
