// The start-up sign-in with the stored user name and secret: one login request, and the calling
// (main) thread waits for its answer for a limited time. An answer that comes after the wait has
// ended is dropped.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "pv_api.h"
#include "pv_user_model.h"

namespace quorvane::ui {

class SilentSignIn {
 public:
    enum class Result { NoCredentials, SignedIn, Refused, TimedOut };
    struct Outcome {
        Result result = Result::NoCredentials;
        std::shared_ptr<app::PVUserModel> user;  // SignedIn: built from the answer, with the secret
        std::optional<QString> message;          // Refused: the refusal's "msg", when it has one
    };
    // Sends the login request; the completion runs once, on another thread than the caller's.
    using Login = std::function<void(const QString& username, const QString& secret,
                                     app::PVAPI::Completion completion)>;

    // No request when either text is empty. login: PVAPI's silent login when empty.
    static Outcome run(const QString& username, const QString& secret,
                       std::chrono::milliseconds wait, const Login& login = {});
};

}  // namespace quorvane::ui
