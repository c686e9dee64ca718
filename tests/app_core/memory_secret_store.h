// A SecretStore in memory that can be switched to "no keyring answers".
#pragma once

#include <QMap>
#include <QMutex>

#include "secret_store.h"

namespace quorvane::app::fakes {

// Keeps secrets in a map keyed by account. One mutex guards the map and the availability flag, so
// a switch from another thread falls between calls, not inside one.
class MemorySecretStore final : public SecretStore {
 public:
    explicit MemorySecretStore(bool available = true) : available_(available) {}

    Result read(const QString& account, QString* secret) override {
        QMutexLocker lock(&mutex_);
        // Tested before the lookup, so while switched off even an unknown account gives
        // Unavailable, and *secret stays untouched.
        if (!available_)
            return Result::Unavailable;
        if (!entries_.contains(account))
            return Result::NotFound;
        *secret = entries_.value(account);
        return Result::Ok;
    }
    Result write(const QString& account, const QString& secret) override {
        QMutexLocker lock(&mutex_);
        if (!available_)
            return Result::Unavailable;
        // Replaces any secret the account already has.
        entries_.insert(account, secret);
        return Result::Ok;
    }
    Result remove(const QString& account) override {
        QMutexLocker lock(&mutex_);
        if (!available_)
            return Result::Unavailable;
        // QMap::remove returns how many entries went, so removing the same account twice gives Ok,
        // then NotFound.
        return entries_.remove(account) > 0 ? Result::Ok : Result::NotFound;
    }

    // Leaves entries_ alone: secrets written earlier are readable again once switched back on.
    void setAvailable(bool available) {
        QMutexLocker lock(&mutex_);
        available_ = available;
    }
    // Returns a copy taken under the lock, even while unavailable.
    QMap<QString, QString> entries() const {
        QMutexLocker lock(&mutex_);
        return entries_;
    }

 private:
    mutable QMutex mutex_;
    bool available_;
    QMap<QString, QString> entries_;
};

}  // namespace quorvane::app::fakes
