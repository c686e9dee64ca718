// The desktop keyring (Secret Service through QtKeychain) as a SecretStore. The keyring's jobs run
// on one thread of their own, shared by every store and kept for the life of the process (the
// Secret Service client stays bound to the thread that first used it), so a caller on any thread
// (the main thread or the HTTP worker) can wait for an answer without an event loop of its own.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "secret_store.h"

namespace quorvane::app {

class KeychainSecretStore final : public SecretStore {
 public:
    explicit KeychainSecretStore(QString service,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10));

    Result read(const QString& account, QString* secret) override;
    Result write(const QString& account, const QString& secret) override;
    Result remove(const QString& account) override;

 private:
    struct Answer;
    enum class Kind { Read, Write, Remove };
    Result run(Kind kind, const QString& account, const QString& secretIn, QString* secretOut);

    QString service_;
    std::chrono::milliseconds limit_;
};

}  // namespace quorvane::app
