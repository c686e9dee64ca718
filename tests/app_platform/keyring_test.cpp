// The stored sign-in against a real desktop keyring (gnome-keyring over the Secret Service), run
// by run_with_keyring.sh in a private D-Bus session; skipped where no keyring can be started.
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "keychain_secret_store.h"
#include "pv_app_model.h"
#include "settings_user_defaults.h"

using namespace quorvane::app;

namespace {

// Stores secrets in a live keyring, first straight through KeychainSecretStore and then through
// PVAppModel, which splits a signed-in user between a settings file and that store. Each test
// first probes the keyring and skips when the probe fails. The process id in the service name
// keeps the entries of concurrent runs apart. The second test replaces one user by another,
// reopens the model on the same file and store, and signs out, reading the store directly to see
// which secrets remain.
QString service() {
    return QStringLiteral("quorvane-test-%1").arg(QCoreApplication::applicationPid());
}

bool keyringUsable(KeychainSecretStore& store, std::string* why) {
    // A non-empty variable vetoes the keyring before any call to it, and its text becomes the skip
    // reason.
    if (const QByteArray no = qgetenv("QUORVANE_NO_KEYRING"); !no.isEmpty()) {
        *why = no.toStdString();
        return false;
    }
    // Only a real write proves that a keyring answers; any result but Ok counts as unusable.
    if (store.write(QStringLiteral("probe"), QStringLiteral("x")) != SecretStore::Result::Ok) {
        *why = "no keyring answers on the session bus";
        return false;
    }
    // Takes the probe entry out again so that the tests start without it.
    store.remove(QStringLiteral("probe"));
    return true;
}

}  // namespace

TEST(Keyring, ReadWriteRemove) {
    KeychainSecretStore store(service());
    std::string why;
    if (!keyringUsable(store, &why))
        GTEST_SKIP() << "no keyring: " << why;

    QString out;
    EXPECT_EQ(store.read(QStringLiteral("nobody"), &out), SecretStore::Result::NotFound);
    EXPECT_EQ(store.write(QStringLiteral("ann/ops"), QStringLiteral("s3cret ✓")),
              SecretStore::Result::Ok);
    EXPECT_EQ(store.read(QStringLiteral("ann/ops"), &out), SecretStore::Result::Ok);
    EXPECT_EQ(out, QStringLiteral("s3cret ✓"));
    // Writing under a name that already has a secret must replace it, which the next read
    // confirms.
    EXPECT_EQ(store.write(QStringLiteral("ann/ops"), QStringLiteral("changed")),
              SecretStore::Result::Ok);
    EXPECT_EQ(store.read(QStringLiteral("ann/ops"), &out), SecretStore::Result::Ok);
    EXPECT_EQ(out, QStringLiteral("changed"));
    EXPECT_EQ(store.remove(QStringLiteral("ann/ops")), SecretStore::Result::Ok);
    EXPECT_EQ(store.read(QStringLiteral("ann/ops"), &out), SecretStore::Result::NotFound);
}

TEST(Keyring, StoredUserKeepsItsSecretInTheKeyring) {
    auto store = std::make_shared<KeychainSecretStore>(service());
    std::string why;
    if (!keyringUsable(*store, &why))
        GTEST_SKIP() << "no keyring: " << why;

    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Quorvane.conf");
    {
        // The inner scope destroys this model before the next one opens the file, so what the
        // second model knows must come from the file and the store.
        PVAppModel m(std::make_shared<SettingsUserDefaults>(file), store);
        auto u = std::make_shared<PVUserModel>();
        u->setUsername(QStringLiteral("ann@x.test"));
        u->setSecret(QStringLiteral("first-secret"));
        u->setNext(true);
        m.setCurrentUser(u);
        auto v = std::make_shared<PVUserModel>();
        v->setUsername(QStringLiteral("bob@x.test"));
        v->setSecret(QStringLiteral("second-secret"));
        v->setNext(true);
        // Bob replaces Ann with no sign-out between; her secret must leave the keyring, as the
        // NotFound read below checks.
        m.setCurrentUser(v);
    }
    // A new process: the same file and the same keyring.
    PVAppModel again(std::make_shared<SettingsUserDefaults>(file), store);
    EXPECT_EQ(again.username(), QStringLiteral("bob@x.test"));
    EXPECT_EQ(again.secret(), QStringLiteral("second-secret"));
    QString out;
    EXPECT_EQ(store->read(QStringLiteral("ann@x.test"), &out), SecretStore::Result::NotFound);
    // Only the encrypted user name is in the file.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains("bob@x.test"));
    EXPECT_TRUE(bytes.contains(PVAppModel::storedUserNameKey().toUtf8()));
    // The plain user name must not serve as a settings key either.
    EXPECT_FALSE(SettingsUserDefaults(file).value(QStringLiteral("bob@x.test")).isValid());

    auto signOut = std::make_shared<PVUserModel>();
    signOut->setUsername(QStringLiteral("bob@x.test"));
    // The sign-out user carries the name but no secret, and next is false; afterwards the secret
    // must be gone from both the model and the keyring.
    signOut->setNext(false);
    again.setCurrentUser(signOut);
    EXPECT_EQ(again.secret(), QString());
    EXPECT_EQ(store->read(QStringLiteral("bob@x.test"), &out), SecretStore::Result::NotFound);
}
