// The sign-in screen's kinds of second factor and the tags by which its controls are found, and the
// small helpers that the sign-in and account screens share.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "account_service_error.h"

namespace quorvane::ui {

// The second factor of a sign-in screen.
enum LoginType : unsigned {
    LoginTypePassword = 0,
    LoginTypeTOTP = 1,
    LoginTypeU2F = 2,
};

// View tags of the sign-in screen's controls.
enum LoginViewTag : int {
    LoginViewTagPasswordField = 1001,
    LoginViewTagNoFactorField = 101,
    LoginViewTagTOTPField = 201,
    LoginViewTagU2FField = 301,
    LoginViewTagLoginButton = 3001,
};

// A view's tag (0 when it has none), kept as a property of the widget.
void setViewTag(QWidget* view, int tag);
int viewTag(const QWidget* view);
// The first direct child of parent with the tag, or null.
QWidget* viewWithTag(QWidget* parent, int tag);

// The user-visible message of a failed account-service call: the refusal's "msg" when it is a
// text; nothing otherwise (the tips line is then hidden).
std::optional<QString> errorMessage(const std::optional<app::AccountServiceError>& error);
// A member of a refusal's answer when it is a text; nothing for an absent member or one of another
// JSON type.
std::optional<QString> userInfoText(const std::optional<app::AccountServiceError>& error,
                                    const QString& key);

// Whether the privileged helper is installed, as the check put in place answers: the program puts
// the installer's check in place at start-up, tests their own answer. Without one, not installed.
bool helperInstalled();
void setHelperInstalledCheck(std::function<bool()> check);

}  // namespace quorvane::ui
