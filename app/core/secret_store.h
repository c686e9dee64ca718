// Where the signed-in user's secret is kept: the desktop keyring in the real program, a fake in
// tests. Calls block until the store answers (or gives up) and may come from any thread.
#pragma once

#include <QString>

namespace quorvane::app {

class SecretStore {
 public:
    enum class Result {
        Ok,
        NotFound,     // the store answered: there is no such entry
        Unavailable,  // no store answered, or it refused
    };

    virtual ~SecretStore() = default;

    virtual Result read(const QString& account, QString* secret) = 0;
    virtual Result write(const QString& account, const QString& secret) = 0;
    // Removing an entry that is not there is NotFound.
    virtual Result remove(const QString& account) = 0;
};

}  // namespace quorvane::app
