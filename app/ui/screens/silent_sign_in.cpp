/*
 * Turns an asynchronous login into a blocking call with a deadline. The completion, on another
 * thread, stores the answer or the error in a shared record and wakes the caller, which then
 * builds the Outcome from it. The record's mutex decides the race: whichever takes it first, the
 * answer or the timeout, settles the result.
 */
#include "silent_sign_in.h"

#include <condition_variable>
#include <mutex>

namespace quorvane::ui {
namespace {

struct Waiting {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;  // the wait is over: a later answer is dropped
    std::optional<QJsonObject> answer;
    std::optional<app::AccountServiceError> error;
};

}  // namespace

SilentSignIn::Outcome SilentSignIn::run(const QString& username, const QString& secret,
                                        std::chrono::milliseconds wait, const Login& login) {
    if (username.isEmpty() || secret.isEmpty())
        return {};
    // Owned jointly with the completion, which may still run after a timeout has ended this
    // function.
    auto waiting = std::make_shared<Waiting>();
    auto completion = [waiting](const std::optional<QJsonObject>& answer,
                                const std::optional<app::AccountServiceError>& error) {
        std::lock_guard lock(waiting->mutex);
        if (waiting->abandoned || waiting->done)
            return;
        waiting->answer = answer;
        waiting->error = error;
        waiting->done = true;
        waiting->answered.notify_all();
    };
    if (login)
        login(username, secret, std::move(completion));
    else
        app::PVAPI::login_username(username, secret, std::move(completion));

    std::unique_lock lock(waiting->mutex);
    // Testing done also covers an answer that came before the wait began, whose notification
    // nobody heard.
    if (!waiting->answered.wait_for(lock, wait, [&] { return waiting->done; })) {
        waiting->abandoned = true;
        return Outcome{Result::TimedOut, nullptr, std::nullopt};
    }
    // A completion with neither answer nor error counts as refused, without a message.
    if (waiting->error || !waiting->answer) {
        Outcome out{Result::Refused, nullptr, std::nullopt};
        if (waiting->error) {
            const QJsonValue msg = waiting->error->userInfo.value(QStringLiteral("msg"));
            if (msg.isString())
                out.message = msg.toString();
        }
        return out;
    }
    auto user = app::PVUserModel::fromLoginAnswer(*waiting->answer);
    user->setSecret(secret);
    return Outcome{Result::SignedIn, std::move(user), std::nullopt};
}

}  // namespace quorvane::ui
