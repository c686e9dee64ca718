// The signed-in user and its stored sign-in, with the keyring and with the settings-file fallback.
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <thread>

#include "memory_secret_store.h"
#include "pv_app_model.h"
#include "settings_user_defaults.h"
#include "utils_help.h"

using namespace quorvane::app;
using fakes::MemorySecretStore;

namespace {

// Checks how PVAppModel stores, forgets and reads back a sign-in, how PVUserModel reads a login
// answer, and how SettingsUserDefaults keeps its file. setCurrentUser stores a user whose next is
// true and whose secret is not empty, and clears the stored sign-in when next is false. The user
// name goes encrypted into the settings; the secret goes into the keyring or, when that does not
// answer, encrypted into the settings under the user's own name. The StoredUserTest cases run once
// for each of these two places, and the models made within a test share defaults_ and keyring_.
std::shared_ptr<PVUserModel> user(const QString& name, const QString& secret, bool next) {
    auto u = std::make_shared<PVUserModel>();
    u->setUsername(name);
    u->setSecret(secret);
    u->setNext(next);
    return u;
}

// A settings file in a temporary directory, opened afresh on demand (as a new process would).
class StoredUserTest : public ::testing::TestWithParam<bool> {
 protected:
    bool keyringAnswers() const { return GetParam(); }
    // The conf folder does not exist in a fresh temporary directory, so the store has to create
    // it.
    QString file() const { return dir_.path() + QStringLiteral("/conf/Quorvane.conf"); }
    std::shared_ptr<SettingsUserDefaults> openDefaults() {
        return std::make_shared<SettingsUserDefaults>(file());
    }
    // Each call gives a new model without a current user, on the same two stores.
    PVAppModel model() { return PVAppModel(defaults_, keyring_); }
    QByteArray fileBytes() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared before defaults_, whose initializer already needs the path; being destroyed last,
    // it also removes the folder only after the fixture has let go of its store.
    QTemporaryDir dir_;
    std::shared_ptr<SettingsUserDefaults> defaults_ = openDefaults();
    // With the parameter false the keyring does not answer, which drives the model to the
    // settings.
    std::shared_ptr<MemorySecretStore> keyring_ = std::make_shared<MemorySecretStore>(GetParam());
};

}  // namespace

TEST(PVUserModel, MapsTheLoginAnswerAndTreatsWrongTypesAsAbsent) {
    const auto good = PVUserModel::fromLoginAnswer(QJsonDocument::fromJson(R"({
        "ok": true, "username": "ann@x.test", "secret": "s", "token": "t", "authenticator": "totp",
        "info": "line", "next": true, "ipinfo": {"ISP": "CUC"}, "extra": 1})")
                                                       .object());
    EXPECT_EQ(good->username(), QStringLiteral("ann@x.test"));
    EXPECT_EQ(good->secret(), QStringLiteral("s"));
    EXPECT_EQ(good->token(), QStringLiteral("t"));
    EXPECT_EQ(good->authenticator(), QStringLiteral("totp"));
    EXPECT_EQ(good->info(), QStringLiteral("line"));
    EXPECT_TRUE(good->next());
    EXPECT_EQ(good->ipinfo().value("ISP").toString(), QStringLiteral("CUC"));

    // Every field here has the wrong JSON type. Each one must come out empty or false by itself,
    // without failing the whole answer.
    const auto odd = PVUserModel::fromLoginAnswer(QJsonDocument::fromJson(R"({
        "username": 5, "secret": ["x"], "token": null, "info": {"a": 1}, "next": "yes",
        "ipinfo": "CTN"})")
                                                      .object());
    EXPECT_TRUE(odd->username().isEmpty());
    EXPECT_TRUE(odd->secret().isEmpty());
    EXPECT_TRUE(odd->token().isEmpty());
    EXPECT_TRUE(odd->info().isEmpty());
    EXPECT_FALSE(odd->next());
    EXPECT_TRUE(odd->ipinfo().isEmpty());
    // A number counts for next where a string does not: 1 gives true, while "yes" above gave
    // false.
    EXPECT_TRUE(
        PVUserModel::fromLoginAnswer(QJsonDocument::fromJson(R"({"next": 1})").object())->next());
}

TEST_P(StoredUserTest, StoredUserSurvivesARestart) {
    model().setCurrentUser(user(QStringLiteral("ann@x.test"), QStringLiteral("s3cret"), true));
    // A new store object on the same file, and a new model below, so that only what was stored is
    // left to read.
    defaults_ = openDefaults();
    PVAppModel again = model();
    // Only the name and secret come back; the user object itself is not rebuilt.
    EXPECT_EQ(again.currentUser(), nullptr);
    EXPECT_EQ(again.username(), QStringLiteral("ann@x.test"));
    EXPECT_EQ(again.secret(), QStringLiteral("s3cret"));
    // The secret is in the file only when no keyring answered; never in the clear.
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains("s3cret"));
    EXPECT_FALSE(bytes.contains("ann@x.test"));
    // value() gives an empty string for a missing entry, so this one line checks that the secret
    // is in the keyring when it answers and is absent when it does not.
    EXPECT_EQ(keyring_->entries().value(QStringLiteral("ann@x.test")),
              keyringAnswers() ? QStringLiteral("s3cret") : QString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_P(StoredUserTest, EdgeCases) {
    PVAppModel m = model();
    // The stored sign-in that the next two steps must leave as it is.
    m.setCurrentUser(user(QStringLiteral("ann"), QStringLiteral("one"), true));

    // next true with an empty secret: current user set, nothing written.
    auto noSecret = user(QStringLiteral("bob"), QString(), true);
    m.setCurrentUser(noSecret);
    EXPECT_EQ(m.currentUser(), noSecret);
    EXPECT_EQ(m.username(), QStringLiteral("ann"));
    EXPECT_EQ(m.secret(), QStringLiteral("one"));

    // No user: the stored sign-in stays.
    m.setCurrentUser(nullptr);
    EXPECT_EQ(m.currentUser(), nullptr);
    EXPECT_EQ(m.username(), QStringLiteral("ann"));
    EXPECT_EQ(m.secret(), QStringLiteral("one"));

    // next false clears both.
    m.setCurrentUser(user(QStringLiteral("ann"), QStringLiteral("one"), false));
    EXPECT_EQ(m.username(), QString());
    EXPECT_EQ(m.secret(), QString());
    EXPECT_TRUE(keyring_->entries().isEmpty());

    // The plain values are kept apart from the stored sign-in.
    m.setCurrentUser(user(QStringLiteral("ann"), QStringLiteral("one"), true));
    // The setters write the plain values, while username() and secret() read the stored sign-in. A
    // value set here therefore comes back through plainUsername(), not through the getter of the
    // same name.
    m.setUsername(QStringLiteral("plain"));
    m.setSecret(QStringLiteral("plain secret"));
    EXPECT_EQ(m.plainUsername(), QStringLiteral("plain"));
    EXPECT_EQ(m.plainSecret(), QStringLiteral("plain secret"));
    EXPECT_EQ(m.username(), QStringLiteral("ann"));
    EXPECT_EQ(m.secret(), QStringLiteral("one"));
}

TEST_P(StoredUserTest, StoringANewUserForgetsThePreviousSecret) {
    PVAppModel m = model();
    m.setCurrentUser(user(QStringLiteral("ann"), QStringLiteral("one"), true));
    m.setCurrentUser(user(QStringLiteral("bob/ops"), QStringLiteral("two"), true));
    EXPECT_EQ(m.username(), QStringLiteral("bob/ops"));
    EXPECT_EQ(m.secret(), QStringLiteral("two"));
    EXPECT_FALSE(keyring_->entries().contains(QStringLiteral("ann")));
    // In the fallback run this is the check that counts, since ann's secret was kept in the
    // settings under her name.
    EXPECT_FALSE(defaults_->value(QStringLiteral("ann")).isValid());
    // A user name with "/" is one key, not a group.
    EXPECT_EQ(defaults_->value(QStringLiteral("bob/ops")).isValid(), !keyringAnswers());
    EXPECT_FALSE(defaults_->value(QStringLiteral("bob")).isValid());
}

// A user name that equals one of the application's own keys never overwrites that entry.
TEST_P(StoredUserTest, UserNamedLikeAnApplicationKey) {
    defaults_->setValue(QStringLiteral("BootEntryKey"), true);
    PVAppModel m = model();
    m.setCurrentUser(user(QStringLiteral("BootEntryKey"), QStringLiteral("s"), true));
    EXPECT_TRUE(defaults_->boolValue(QStringLiteral("BootEntryKey")));
    // In the keyring the name cannot clash with a setting, so the secret is kept. In the settings
    // it would land on the application's own entry, so it is not stored and reads as empty.
    EXPECT_EQ(m.secret(), keyringAnswers() ? QStringLiteral("s") : QString());
    // Replacing the user forgets the previous one's secret, and that removal must not take the
    // application's BootEntryKey with it.
    m.setCurrentUser(user(QStringLiteral("ann"), QStringLiteral("one"), true));
    // This name equals the key that holds the stored user name; with next false, the sign-in is
    // cleared and the other entry stays.
    m.setCurrentUser(user(PVAppModel::storedUserNameKey(), QStringLiteral("two"), false));
    EXPECT_TRUE(defaults_->boolValue(QStringLiteral("BootEntryKey")));
    EXPECT_EQ(m.username(), QString());
}

TEST_P(StoredUserTest, EntriesFromOtherSettingsReadAsEmpty) {
    const QString foreignName = *UtilsHelp::aesEncryptString(
        QStringLiteral("ann"), QStringLiteral("other-key"), QByteArray("0000000000000000"));
    defaults_->setValue(PVAppModel::storedUserNameKey(), foreignName);
    const QString result = model().username();
    // Only "not ann" is asked for. A wrong key usually breaks the padding and gives an empty text,
    // but about once in 256 times the last byte happens to look like valid padding.
    EXPECT_NE(result, QStringLiteral("ann"));
    // No secret was stored under whatever name comes out, so the lookup finds nothing.
    EXPECT_EQ(model().secret(), QString());
}

TEST_P(StoredUserTest, NamesSharingTheirFirst16BytesShareTheKey) {
    const QString a = QStringLiteral("0123456789abcdef-a");
    const QString b = QStringLiteral("0123456789abcdef-b");
    const QByteArray iv = model().ivData();
    // Text and IV are the same, so equal results mean equal keys: AES-128 takes 16 bytes, and -a
    // and -b come after them.
    EXPECT_EQ(UtilsHelp::aesEncryptString(QStringLiteral("s"), a, iv),
              UtilsHelp::aesEncryptString(QStringLiteral("s"), b, iv));
}

INSTANTIATE_TEST_SUITE_P(Keyring, StoredUserTest, ::testing::Values(true, false),
                         [](const auto& p) {
                             // The suffix becomes part of the test's name, where GoogleTest wants
                             // unique, alphanumeric text.
                             return p.param ? "KeyringAnswers" : "SettingsFallback";
                         });

// A model without user defaults (the process-wide one before start-up gives it its stores) keeps
// nothing and reads nothing back.
TEST(PVAppModel, WithoutUserDefaultsNothingIsStored) {
    auto keyring = std::make_shared<MemorySecretStore>();
    PVAppModel m(nullptr, keyring);
    m.setCurrentUser(user(QStringLiteral("ann"), QStringLiteral("one"), true));
    EXPECT_TRUE(m.username().isEmpty());
    EXPECT_TRUE(m.secret().isEmpty());
    // Clearing, too, has to cope with having no store.
    m.setCurrentUser(user(QStringLiteral("ann"), QString(), false));
    EXPECT_TRUE(m.username().isEmpty());
}

TEST(SettingsUserDefaults, KeysAreKeptExactlyAndTheFileIsPrivate) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Quorvane.conf");
    ::umask(022);
    {
        // The block ends this store's life before the file is opened again below.
        SettingsUserDefaults d(path);
        // Keys that QSettings would not keep as they are: it reads "/" as a group separator and
        // turns a backslash into one. "a%2Fb" is there so that an escaped form of "a/b" cannot
        // collide with a real key.
        const QStringList keys{"BootEntryKey", "a/b",  "a\\b", "a%2Fb", "/lead",
                               "trail/",       "x//y", "名前", "k=v;#"};
        for (const QString& k : keys)
            d.setValue(k, QStringLiteral("value of ") + k);
        d.setValue(QStringLiteral("flag"), true);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            // Each thread writes 0 to 24 under its own key, t0 to t3, so whatever the
            // interleaving, each key must end at 24.
            writers.emplace_back([&d, t] {
                for (int i = 0; i < 25; ++i)
                    d.setValue(QStringLiteral("t%1").arg(t), i);
            });
        }
        // The threads hold a reference to d and must be finished before it goes out of scope.
        for (auto& w : writers)
            w.join();
    }
    SettingsUserDefaults reopened(path);
    for (const QString k :
         {"BootEntryKey", "a/b", "a\\b", "a%2Fb", "/lead", "trail/", "x//y", "名前", "k=v;#"}) {
        EXPECT_EQ(reopened.string(k), QStringLiteral("value of ") + k) << k.toStdString();
    }
    EXPECT_FALSE(reopened.value(QStringLiteral("a")).isValid());
    EXPECT_TRUE(reopened.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(reopened.value(QStringLiteral("t3")).toInt(), 24);
    reopened.remove(QStringLiteral("a/b"));
    EXPECT_FALSE(reopened.value(QStringLiteral("a/b")).isValid());
    // Removing "a/b" must not touch the key that differs from it only in the kind of slash.
    EXPECT_TRUE(reopened.value(QStringLiteral("a\\b")).isValid());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // With the umask of 022 set above, an ordinary new file would get 0644, so 0600 has to come
    // from the store itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
