// The desktop keyring (Secret Service through QtKeychain) as a SecretStore. The keyring's jobs run
// on a thread of their own, so a caller on any thread (the main thread or the HTTP worker) can
// wait for an answer without running an event loop of its own.
#pragma once

#include <QString>
#include <QThread>
#include <chrono>
#include <memory>

#include "secret_store.h"

namespace quorvane::app {

class KeychainSecretStore final : public SecretStore {
 public:
    explicit KeychainSecretStore(QString service,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    ~KeychainSecretStore() override;

    Result read(const QString& account, QString* secret) override;
    Result write(const QString& account, const QString& secret) override;
    Result remove(const QString& account) override;

 private:
    struct Answer;
    enum class Kind { Read, Write, Remove };
    Result run(Kind kind, const QString& account, const QString& secretIn, QString* secretOut);

    QString service_;
    std::chrono::milliseconds limit_;
    QThread thread_;
    QObject* context_ = nullptr;  // lives in thread_
};

}  // namespace quorvane::app
