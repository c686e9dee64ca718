// An account service for the screens' tests: it records every call with its arguments and keeps
// its completion until the test answers it.
#pragma once

#include <QStringList>

#include <vector>

#include "account_service.h"

namespace quorvane::ui::testing {

class FakeAccountService final : public AccountService {
 public:
    struct Call {
        QString action;
        QStringList arguments;
        Completion completion;
    };
    struct ImageCall {
        QString qrcode;
        ImageCompletion completion;
    };

    QString version() const override { return QStringLiteral("1.1.3"); }
    void login(const QString& u, const QString& p, const QString& t, const QString& k,
               Completion c) override {
        record("login", {u, p, t, k}, std::move(c));
    }
    void loginWithSecret(const QString& u, const QString& s, Completion c) override {
        record("loginWithSecret", {u, s}, std::move(c));
    }
    void checkConnection(const QString& u, const QString& s, Completion c) override {
        record("checkConnection", {u, s}, std::move(c));
    }
    void checkVersion(Completion c) override { record("checkVersion", {}, std::move(c)); }
    void signupSendCode(const QString& p, const QString& d, Completion c) override {
        record("signupSendCode", {p, d}, std::move(c));
    }
    void signupCheckCode(const QString& p, const QString& code, const QString& d,
                         Completion c) override {
        record("signupCheckCode", {p, code, d}, std::move(c));
    }
    void signup(const QString& u, const QString& f, const QString& m, const QString& p,
                Completion c) override {
        record("signup", {u, f, m, p}, std::move(c));
    }
    void resetSendCode(const QString& u, Completion c) override {
        record("resetSendCode", {u}, std::move(c));
    }
    void resetCheckCode(const QString& u, const QString& code, Completion c) override {
        record("resetCheckCode", {u, code}, std::move(c));
    }
    void setNewPassword(const QString& u, const QString& p, Completion c) override {
        record("setNewPassword", {u, p}, std::move(c));
    }
    void setTOTP(const QString& u, const QString& code, Completion c) override {
        record("setTOTP", {u, code}, std::move(c));
    }
    void setU2F(const QString& u, const QString& t, Completion c) override {
        record("setU2F", {u, t}, std::move(c));
    }
    void fetchQrImage(const QString& qrcode, ImageCompletion c) override {
        images.push_back({qrcode, std::move(c)});
    }

    // Answers the newest call with success.
    void succeed(const QJsonObject& answer = {}) { calls.back().completion(answer, std::nullopt); }
    // Answers the newest call with the service's refusal: its "msg" and further members.
    void refuse(const QString& msg, QJsonObject members = {}) {
        members.insert(QStringLiteral("msg"), msg);
        fail({app::error_domain::kTokenError, 1, msg, members});
    }
    // Answers the newest call with the given error.
    void fail(const app::AccountServiceError& error) {
        calls.back().completion(std::nullopt, error);
    }
    // A failure that carries no answer of the service (a status other than 200, an unreadable
    // answer): nothing to show.
    void failWithoutAnswer() {
        fail({app::error_domain::kAnswer, -1, QStringLiteral("unreadable"), {}});
    }

    // The calls of one action, oldest first.
    std::vector<const Call*> callsOf(const QString& action) const {
        std::vector<const Call*> out;
        for (const Call& c : calls) {
            if (c.action == action)
                out.push_back(&c);
        }
        return out;
    }
    // Every action called, oldest first.
    QStringList actions() const {
        QStringList out;
        for (const Call& c : calls)
            out << c.action;
        return out;
    }

    std::vector<Call> calls;
    std::vector<ImageCall> images;

 private:
    void record(const char* action, QStringList arguments, Completion c) {
        calls.push_back({QLatin1String(action), std::move(arguments), std::move(c)});
    }
};

}  // namespace quorvane::ui::testing
