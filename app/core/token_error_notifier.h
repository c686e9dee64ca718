// The process-wide notification "QVTokennError": the account service refused a call and asks the
// user to sign in again. Emitted on the thread of the account-service completion, before that
// completion runs; receivers in the main thread get it queued.
#pragma once

#include <QJsonObject>
#include <QObject>

namespace quorvane::app {

inline constexpr const char* kTokenErrorNotification = "QVTokennError";

class TokenErrorNotifier final : public QObject {
    Q_OBJECT
 public:
    static TokenErrorNotifier& instance();

    void post(const QJsonObject& answer) { emit tokenError(answer); }

 signals:
    // answer: the whole refused answer.
    void tokenError(const QJsonObject& answer);

 private:
    TokenErrorNotifier() = default;
};

}  // namespace quorvane::app
