/*
 * Mirrors the current user into two stores and reads the sign-in back. setCurrentUser is the entry
 * point: it updates memory, then passes to storeUser or clearStoredUser, which write under one
 * lock. Reading goes the other way, name first and then secret, because the name is both the
 * keyring entry's name and the key that decrypts the copy in the defaults. The user pointer, the
 * stored sign-in updates and the plain values each have their own mutex, so a slow keyring does
 * not hold up readers of the other two.
 */
#include "pv_app_model.h"

#include <quorvane/build_config.h>

#include <QStringList>
#include <mutex>

#include "utils_help.h"

namespace quorvane::app {

namespace {

// The user defaults' own keys. A user name that equals one of them cannot name a secret entry
// without overwriting the entry of that name.
bool isApplicationKey(const QString& key) {
    // The first key comes from the build settings, so the list is put together at run time, once,
    // on the first call.
    static const QStringList keys{PVAppModel::storedUserNameKey(), QStringLiteral("BootEntryKey"),
                                  QStringLiteral("qv_login_type"),
                                  QStringLiteral("LastLoginPhoneKey"), QStringLiteral("YLStr")};
    return keys.contains(key);
}

// The mutex guards the pointer while it is made or replaced; the model behind it has its own
// locks.
struct SharedHolder {
    QMutex mutex;
    std::unique_ptr<PVAppModel> instance;
};

// A function-local static is built on first use and its initialisation is thread-safe, so start-up
// order does not matter.
SharedHolder& holder() {
    static SharedHolder h;
    return h;
}

}  // namespace

// Either store may be null. The IV is fixed by the build, so a text written in one run can be
// decrypted in the next.
PVAppModel::PVAppModel(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<SecretStore> keyring)
    : defaults_(std::move(defaults)),
      keyring_(std::move(keyring)),
      ivData_(QByteArray(QUORVANE_STORED_CREDENTIAL_IV)) {}

PVAppModel& PVAppModel::shared() {
    SharedHolder& h = holder();
    QMutexLocker lock(&h.mutex);
    if (!h.instance) {
        // Without stores the model still holds the user in memory, but storeUser and
        // clearStoredUser return at once.
        h.instance = std::make_unique<PVAppModel>(nullptr, nullptr);
    }
    return *h.instance;
}

void PVAppModel::configureShared(std::shared_ptr<UserDefaults> defaults,
                                 std::shared_ptr<SecretStore> keyring) {
    SharedHolder& h = holder();
    QMutexLocker lock(&h.mutex);
    // The old instance is destroyed here with its current user and plain values, so a reference
    // got from shared() earlier must not be used afterwards.
    h.instance = std::make_unique<PVAppModel>(std::move(defaults), std::move(keyring));
}

QString PVAppModel::storedUserNameKey() {
    return QStringLiteral(QUORVANE_STORED_USERNAME_KEY);
}

std::shared_ptr<PVUserModel> PVAppModel::currentUser() const {
    QMutexLocker lock(&userMutex_);
    return currentUser_;
}

// The pointer is swapped in its own lock scope, so currentUser() already returns the new user
// while the stores are being written.
void PVAppModel::setCurrentUser(std::shared_ptr<PVUserModel> user) {
    {
        QMutexLocker lock(&userMutex_);
        currentUser_ = user;
    }
    if (!user)
        return;
    const QString name = user->username();
    if (user->next()) {
        const QString secretText = user->secret();
        // An incomplete user leaves the earlier stored sign-in untouched rather than clearing it.
        if (name.isEmpty() || secretText.isEmpty())
            return;
        storeUser(name, secretText);
    } else {
        clearStoredUser(name);
    }
}

void PVAppModel::storeUser(const QString& name, const QString& secretText) {
    if (!defaults_)
        return;
    // The name is encrypted under the fixed key and the secret under the name. Both texts are made
    // before the first write, so a failed encryption leaves the stores as they were.
    const auto e1 = UtilsHelp::aesEncryptString(name, storedUserNameKey(), ivData_);
    const auto e2 = UtilsHelp::aesEncryptString(secretText, name, ivData_);
    if (!e1 || !e2 || e1->isEmpty() || e2->isEmpty())
        return;

    // username() and forgetStoredSecret() take no lock themselves; they are called with this
    // non-recursive mutex held.
    QMutexLocker lock(&storeMutex_);
    // The old name has to be read before the new one overwrites it, or its secret could no longer
    // be found and removed.
    const QString previous = username();
    // A missing keyring is treated like one that does not answer.
    const auto kept =
        keyring_ ? keyring_->write(name, secretText) : SecretStore::Result::Unavailable;
    if (kept == SecretStore::Result::Ok) {
        // The keyring holds the secret; leave no copy of it in the file.
        if (!isApplicationKey(name))
            defaults_->remove(name);
    } else if (!isApplicationKey(name)) {
        applog_append(
            QStringLiteral("keyring unavailable, keeping the secret in the settings file"));
        defaults_->setValue(name, *e2);
    } else {
        return;  // nowhere to keep the secret: store nothing
    }
    // The name goes in after the secret has found a place. When "bob" replaces "ann", bob's secret
    // is written first, then the name, and then ann's entries are removed.
    defaults_->setValue(storedUserNameKey(), *e1);
    // For an unchanged name this step must be skipped, since it would delete the secret just
    // stored.
    if (!previous.isEmpty() && previous != name)
        forgetStoredSecret(previous);
}

// Clears the stored name and the secrets of both the given user and the previously stored one,
// which may differ. With an empty name just the previous one is cleaned up.
void PVAppModel::clearStoredUser(const QString& name) {
    if (!defaults_)
        return;
    QMutexLocker lock(&storeMutex_);
    const QString previous = username();
    defaults_->setValue(storedUserNameKey(), QString());
    if (!name.isEmpty()) {
        // An application key's entry holds a setting, so it is left alone. Otherwise the empty
        // text makes secret() find nothing.
        if (!isApplicationKey(name))
            defaults_->setValue(name, QString());
        if (keyring_)
            keyring_->remove(name);
    }
    if (!previous.isEmpty() && previous != name)
        forgetStoredSecret(previous);
}

void PVAppModel::forgetStoredSecret(const QString& name) {
    if (keyring_)
        keyring_->remove(name);
    if (defaults_ && !isApplicationKey(name))
        defaults_->remove(name);
}

QString PVAppModel::username() const {
    if (!defaults_)
        return {};
    const QString e = defaults_->string(storedUserNameKey());
    if (e.isEmpty())
        return {};
    return UtilsHelp::aesDecryptString(e, storedUserNameKey(), ivData_);
}

// The keyring comes before the file. A failed read or an empty answer falls through to the
// encrypted copy in the defaults.
QString PVAppModel::secret() const {
    const QString name = username();
    if (name.isEmpty())
        return {};
    if (keyring_) {
        QString kept;
        if (keyring_->read(name, &kept) == SecretStore::Result::Ok && !kept.isEmpty())
            return kept;
    }
    // Such an entry is a setting, and without this check its value would be decrypted as if it
    // were a secret.
    if (isApplicationKey(name))
        return {};
    // defaults_ cannot be null here, because username() gives an empty name without it.
    const QString e = defaults_->string(name);
    if (e.isEmpty())
        return {};
    return UtilsHelp::aesDecryptString(e, name, ivData_);
}

void PVAppModel::applog_append(const QString& text) {
    Q_UNUSED(text);
}

// --- plain values --------------------------------------------------------------------------------

namespace {

// Returns by value, so the copy is complete before the lock is released.
template <typename T>
T readUnder(QMutex& mutex, const T& field) {
    QMutexLocker lock(&mutex);
    return field;
}

template <typename T>
void writeUnder(QMutex& mutex, T& field, const T& value) {
    QMutexLocker lock(&mutex);
    field = value;
}

}  // namespace

bool PVAppModel::tokenRet() const {
    return readUnder(plainMutex_, tokenRet_);
}
void PVAppModel::setTokenRet(bool value) {
    writeUnder(plainMutex_, tokenRet_, value);
}
QString PVAppModel::session() const {
    return readUnder(plainMutex_, session_);
}
void PVAppModel::setSession(const QString& value) {
    writeUnder(plainMutex_, session_, value);
}
QString PVAppModel::applog() const {
    return readUnder(plainMutex_, applog_);
}
void PVAppModel::setApplog(const QString& value) {
    writeUnder(plainMutex_, applog_, value);
}
QString PVAppModel::plainUsername() const {
    return readUnder(plainMutex_, plainUsername_);
}
void PVAppModel::setUsername(const QString& value) {
    writeUnder(plainMutex_, plainUsername_, value);
}
QString PVAppModel::plainSecret() const {
    return readUnder(plainMutex_, plainSecret_);
}
void PVAppModel::setSecret(const QString& value) {
    writeUnder(plainMutex_, plainSecret_, value);
}
QObject* PVAppModel::textView() const {
    // The QPointer turns null when the view is destroyed, so the result can be null. The lock does
    // not keep the view alive after the return.
    QMutexLocker lock(&plainMutex_);
    return textView_.data();
}
void PVAppModel::setTextView(QObject* view) {
    QMutexLocker lock(&plainMutex_);
    textView_ = view;
}

}  // namespace quorvane::app
