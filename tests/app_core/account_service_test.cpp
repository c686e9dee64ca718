// PVAPI against the test account service: every action's signed request, the judged answers of the
// scripted cases, the connection session and the usage report.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <QCoreApplication>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <thread>

#include "account_service_fixture.h"
#include "answer_judge.h"
#include "crypto_primitives.h"
#include "pv_user_model.h"
#include "qstring_printer.h"
#include "token_error_notifier.h"
#include "utils_help.h"

using namespace quorvane::app;
using fakes::AccountServiceFixture;
using fakes::CallResult;

namespace {

using Completion = PVAPI::Completion;

// Comparing key sets instead of whole objects leaves order and values out of the check, and an
// unexpected extra key fails it just as a missing one does.
QSet<QString> keysOf(const QJsonObject& o) {
    QSet<QString> keys;
    for (auto it = o.begin(); it != o.end(); ++it)
        keys.insert(it.key());
    return keys;
}

// These four names are part of each expected request here, so a case lists just what its own
// action adds. A new common key is added once, in this set.
QSet<QString> withCommon(std::initializer_list<const char*> keys) {
    QSet<QString> out{"action", "language", "nonce", "sign"};
    for (const char* k : keys)
        out.insert(QString::fromLatin1(k));
    return out;
}

}  // namespace

// The body is empty on purpose of TEST_F, which needs a class to name the suite; call(),
// requestLog(), rawPost(), port_ and caFile_ come from the fixture.
class AccountServiceTest : public AccountServiceFixture {};

// A plain login comes first because later cases send its secret and token. The table then runs
// case by case, and at the end the service's own log is compared with the table by position.
TEST_F(AccountServiceTest, EveryActionSendsItsKeysSigned) {
    const QString demo = QStringLiteral("demo@quorvane.test");
    const CallResult login = call([&](Completion c) {
        PVAPI::login_username(demo, QStringLiteral("demo-pass"), QString(), QString(), QString(),
                              c);
    });
    // The next two lines dereference the answer, so a failed login has to end the test here.
    ASSERT_TRUE(login.answer) << (login.error ? login.error->description.toStdString() : "");
    const QString secret = login.answer->value("secret").toString();
    const QString token = login.answer->value("token").toString();

    // One row of the table: the action name expected on the wire, a closure that starts the
    // request with a given completion, and the complete set of keys its body must have.
    struct Case {
        const char* action;
        std::function<void(Completion)> invoke;
        QSet<QString> keys;
    };
    const QString d = QStringLiteral("a/b \"q\"\nline");  // a value that needs every escape
    const std::vector<Case> cases = {
        {"login",
         [&](Completion c) {
             // All three optional values are filled, so "code", "totp" and "u2f" are expected in
             // the body. The login at the top passes them empty, and the last check of the test
             // expects them to be left out there.
             PVAPI::login_username(demo, QStringLiteral("demo-pass"), QStringLiteral("1"),
                                   QStringLiteral("2"), QStringLiteral("3"), c);
         },
         withCommon(
             {"code", "deviceType", "password", "totp", "u2f", "udid", "username", "version"})},
        {"login", [&](Completion c) { PVAPI::login_username(demo, secret, c); },
         withCommon({"deviceType", "secret", "udid", "username", "version"})},
        {"initConnectSession",
         [&](Completion c) {
             // The third argument takes the client's public key text, as the connection session
             // test shows. It is empty here, and the expected set accordingly has no key for it.
             PVAPI::initConnectSesssion_new_username(demo, secret, QString(), token, c);
         },
         withCommon({"secret", "token", "udid", "username"})},
        {"checkConnection", [&](Completion c) { PVAPI::checkConnection_username(demo, secret, c); },
         withCommon({"deviceType", "secret", "udid", "username"})},
        {"checkVersion", [&](Completion c) { PVAPI::check_version_completion(c); },
         withCommon({"deviceType", "version"})},
        {"signup_sendcode",
         [&](Completion c) { PVAPI::signup_sendcode_phone(QStringLiteral("+100"), d, c); },
         withCommon({"groupname", "phone"})},
        {"signup_checkcode",
         [&](Completion c) {
             PVAPI::signup_checkcode_phone(QStringLiteral("+100"), QStringLiteral("123456"), d, c);
         },
         withCommon({"code", "groupname", "phone"})},
        {"signup",
         [&](Completion c) {
             PVAPI::signup_username(QStringLiteral("new@quorvane.test"), d, d, QStringLiteral("pw"),
                                    c);
         },
         withCommon({"comment", "nickname", "password", "username"})},
        {"reset_sendcode", [&](Completion c) { PVAPI::reset_sendcode_username(demo, c); },
         withCommon({"username"})},
        {"resetPassword",
         [&](Completion c) { PVAPI::resetPassword_username(demo, QStringLiteral("123456"), c); },
         withCommon({"code", "username"})},
        {"setNewPassword",
         [&](Completion c) {
             // Another account than demo is named here, because the secret of demo is still sent
             // by the second initConnectSession case further down.
             PVAPI::setNewPassword_username(QStringLiteral("other@quorvane.test"), d, c);
         },
         withCommon({"newPassword", "username"})},
        {"settotp",
         [&](Completion c) { PVAPI::settotp_username(demo, QStringLiteral("123456"), c); },
         withCommon({"totp", "username"})},
        {"setu2f", [&](Completion c) { PVAPI::setu2f_username(demo, d, c); },
         withCommon({"newu2f", "username"})},
        {"initConnectSession",
         [&](Completion c) { PVAPI::initConnectSesssion_username(demo, secret, token, c); },
         withCommon({"secret", "token", "udid", "username"})},
        {"sendcode", [&](Completion c) { PVAPI::sendcode_phone(QStringLiteral("+100"), d, c); },
         withCommon({"groupname", "phone"})},
        {"sendcode", [&](Completion c) { PVAPI::sendcode(d, c); }, withCommon({"user"})},
    };
    // Each call returns its finished result before the next one starts, so the service logs the
    // requests in table order. EXPECT lets the remaining cases run when one fails, which keeps the
    // positions in the log intact.
    for (const auto& c : cases) {
        const CallResult r = call(c.invoke);
        EXPECT_TRUE(r.answer) << c.action << ": "
                              << (r.error ? r.error->description.toStdString() : "");
    }

    const QJsonArray log = requestLog();
    // The extra entry is the login at the top: 16 cases give 17 entries. ASSERT guards the loop
    // below, which pairs entries and cases by index.
    ASSERT_EQ(log.size(), static_cast<qsizetype>(cases.size() + 1));
    for (size_t i = 0; i < cases.size(); ++i) {
        // Entry 0 belongs to the first login, so case 0 is found at entry 1 and case 15 at entry
        // 16.
        const QJsonObject entry = log.at(static_cast<qsizetype>(i + 1)).toObject();
        const QJsonObject params = entry.value("params").toObject();
        SCOPED_TRACE(cases[i].action);
        // The service itself decides both flags when the request arrives. The test therefore needs
        // no signature calculation of its own and cannot repeat a mistake of the client.
        EXPECT_TRUE(entry.value("signValid").toBool());
        EXPECT_TRUE(entry.value("nonceFresh").toBool());
        EXPECT_EQ(params.value("action").toString(), QString::fromLatin1(cases[i].action));
        EXPECT_EQ(keysOf(params), cases[i].keys);
        EXPECT_EQ(params.value("language").toString(), QStringLiteral("EN"));
        // The guard here and on the next values selects the actions that carry the key. It cannot
        // hide a missing key, since the comparison of the key sets above has already failed in
        // that case.
        if (params.contains("udid")) {
            // What travels is the result of yl_hmacSHA256, not the 32-character text it is
            // computed from.
            EXPECT_EQ(params.value("udid").toString(),
                      UtilsHelp::yl_hmacSHA256(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                               QString()));
        }
        if (params.contains("deviceType")) {
            EXPECT_EQ(params.value("deviceType").toString(),
                      QStringLiteral("Laptop/MacOS 12/SN-0042"));
        }
        if (params.contains("version")) {
            EXPECT_EQ(params.value("version").toString(), QStringLiteral("1.1.3"));
        }
        // The service has parsed the body by now, so getting d back unchanged shows that slash,
        // quotes and line break survived the escaping and the parsing.
        if (params.contains("groupname")) {
            EXPECT_EQ(params.value("groupname").toString(), d);
        }
        // "/" travels as "\/" in the body.
        if (params.contains("groupname")) {
            // Only the raw body can show this: a JSON parser turns both "/" and "\/" into "/", so
            // the parsed value looks the same either way. The C++ literal stands for the five
            // characters a\/b with its letters and slashes.
            EXPECT_TRUE(entry.value("rawBody").toString().contains(QStringLiteral("a\\/b")));
        }
    }
    // Optional keys stay out when empty.
    EXPECT_EQ(keysOf(log.at(0).toObject().value("params").toObject()),
              withCommon({"deviceType", "password", "udid", "username", "version"}));
}

// Each account name makes the service misbehave or answer in its own way. All requests are started
// before the first wait, then the results are compared row by row and the notifications are
// counted in total.
TEST_F(AccountServiceTest, ScriptedAnswersAreJudged) {
    // A code of 0 in a row means that the number is not compared, as for the transport failures,
    // where just the domain is fixed.
    struct Case {
        const char* user;
        bool ok;
        QString domain;
        int code;
        bool notifies;
    };
    const Case cases[] = {
        {"stall@quorvane.test", false, QStringLiteral("QNetworkReply"), 0, false},
        {"drop@quorvane.test", false, QStringLiteral("QNetworkReply"), 0, false},
        {"busy@quorvane.test", false, QStringLiteral("QV"), 500, false},
        {"busytext@quorvane.test", false, QStringLiteral("QV"), -100, false},
        {"garbage@quorvane.test", false, QStringLiteral("QV"), -100, false},
        {"latin1@quorvane.test", false, QStringLiteral("QV"), -100, false},
        {"relogin@quorvane.test", false, QStringLiteral("QVTokennError"), -120, true},
        {"relogin-zh@quorvane.test", false, QStringLiteral("QVTokennError"), -120, true},
        {"capital@quorvane.test", false, QStringLiteral("QVTokennError"), -120, false},
        {"refused@quorvane.test", false, QStringLiteral("QVTokennError"), -120, false},
        {"okone@quorvane.test", true, QString(), 0, false},
    };
    // Atomic because the counter is raised on whichever thread emits the signal, while several
    // answers may be judged at the same time.
    std::atomic<int> notified{0};
    // A direct connection runs the lambda inside the emission, on the emitting thread. A queued
    // one would wait for the receiver's event loop, and the count could still be short when it is
    // read below.
    auto connection = QObject::connect(
        &TokenErrorNotifier::instance(), &TokenErrorNotifier::tokenError,
        &TokenErrorNotifier::instance(), [&](const QJsonObject&) { ++notified; },
        Qt::DirectConnection);
    // The application object lives in the main thread, so its thread serves as the one that
    // completions must stay away from.
    QThread* const mainThread = QCoreApplication::instance()->thread();

    // All at once: the stalled one must not hold up the others beyond its own time-out.
    std::vector<std::future<CallResult>> pending;
    // Holding the promises here keeps them alive even if a completion is dropped without being
    // run. The wait below then ends as a time-out; without it the future would become ready with a
    // broken-promise exception.
    std::vector<std::shared_ptr<std::promise<CallResult>>> promises;
    for (const auto& c : cases) {
        // The completion shares ownership of the promise, because it runs later and on another
        // thread than this loop.
        auto p = std::make_shared<std::promise<CallResult>>();
        promises.push_back(p);
        pending.push_back(p->get_future());
        PVAPI::reset_sendcode_username(QString::fromLatin1(c.user),
                                       [p, mainThread](const auto& a, const auto& e) {
                                           // This check runs inside the completion, since the
                                           // thread can be observed nowhere else.
                                           EXPECT_NE(QThread::currentThread(), mainThread);
                                           p->set_value(CallResult{a, e});
                                       });
    }
    // Waiting in table order is enough, because the requests progress independently: while the
    // loop waits for the stalled first row, the later futures can become ready already.
    for (size_t i = 0; i < pending.size(); ++i) {
        SCOPED_TRACE(cases[i].user);
        // A future that is not ready would make get() block without limit, so a time-out has to
        // stop the test first.
        ASSERT_EQ(pending[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const CallResult r = pending[i].get();
        EXPECT_EQ(r.answer.has_value(), cases[i].ok);
        if (r.error) {
            EXPECT_EQ(r.error->domain, cases[i].domain)
                << r.error->code << " " << r.error->description.toStdString();
            // Comparing the code of a transport row would tie the test to one particular network
            // error number.
            if (cases[i].code != 0) {
                EXPECT_EQ(r.error->code, cases[i].code);
            }
        }
    }
    // The two are relogin and relogin-zh. The rows capital and refused end with the same domain
    // and the same code -120 but must not notify, so the error alone does not decide it.
    EXPECT_EQ(notified.load(), 2);
    // The lambda refers to the local counter, and its receiver is an object that outlives the
    // test. A connection left in place would write to a dead variable at the next token error.
    QObject::disconnect(connection);
}

// Raw posts bypass the client's sending path, so the test controls the exact bytes. The first half
// sends a wrong signature, the second half sends one valid body twice.
TEST_F(AccountServiceTest, ReusedNonceAndBadSignAreRefused) {
    // The sign "0" does not match the content, and the service answers with its own code 403,
    // which the judge passes on in the "QV" domain.
    const QByteArray body = R"({"action":"checkVersion","nonce":"abc","sign":"0"})";
    const auto judged = answer_judge::judgeAccountAnswer(rawPost(body));
    ASSERT_TRUE(judged.error);
    EXPECT_EQ(judged.error->domain, QStringLiteral("QV"));
    EXPECT_EQ(judged.error->code, 403);

    // This builds the complete body with nonce and sign but does not send it, which is what makes
    // it possible to post identical bytes twice.
    const HttpRequest signedRequest =
        PVAPI::set_authentication_with_request({{"action", "checkVersion"}});
    // Acceptance of the first post proves that the signature is right. The second post differs in
    // nothing, so its refusal can come from the used nonce alone.
    EXPECT_TRUE(answer_judge::judgeAccountAnswer(rawPost(signedRequest.body)).answer);
    const auto again = answer_judge::judgeAccountAnswer(rawPost(signedRequest.body));
    ASSERT_TRUE(again.error);
    // The text before "msg=" is added by the judge for an answer other than 200, and "nonce
    // reused" is the message of the service.
    EXPECT_EQ(again.error->description, QStringLiteral("请求返回码非 200, msg=nonce reused"));
}

// A correct password is not enough for these accounts: the refusal names the next step in its
// "code". Afterwards one of them completes the step, and the user model is built from the answer.
TEST_F(AccountServiceTest, LoginNextStepsAndUserModel) {
    struct Case {
        const char* user;
        const char* code;
    };
    for (const Case c :
         {Case{"totp@quorvane.test", "NEED TOTP"}, Case{"sms@quorvane.test", "NEED SMS CODE"},
          Case{"u2f@quorvane.test", "NEED U2F TOKEN"},
          Case{"newpass@quorvane.test", "SET NEW PASSWORD"},
          Case{"newtotp@quorvane.test", "SET NEW TOTP TOKEN"},
          Case{"newu2f@quorvane.test", "SET NEW U2F TOKEN"}}) {
        const CallResult r = call([&](Completion done) {
            PVAPI::login_username(QString::fromLatin1(c.user), QStringLiteral("demo-pass"),
                                  QString(), QString(), QString(), done);
        });
        ASSERT_TRUE(r.error) << c.user;
        // The next step is read from userInfo, which holds the refusal answer. The error's own
        // code is no help here, because it does not tell one step from another.
        EXPECT_EQ(r.error->userInfo.value("code").toString(), QString::fromLatin1(c.code));
        EXPECT_FALSE(r.error->userInfo.value("msg").toString().isEmpty());
        // The conversion to QByteArray compares the text; comparing two plain char pointers would
        // compare addresses. A QR code is required for this step alone, as the user has to scan
        // the new secret.
        if (QByteArray(c.code) == "SET NEW TOTP TOKEN") {
            EXPECT_FALSE(r.error->userInfo.value("qrcode").toString().isEmpty());
        }
    }
    // This account was refused with "NEED TOTP" in the loop above. The same password together with
    // the one-time code now gives an answer.
    const CallResult totp = call([&](Completion done) {
        PVAPI::login_username(QStringLiteral("totp@quorvane.test"), QStringLiteral("demo-pass"),
                              QString(), QStringLiteral("123456"), QString(), done);
    });
    ASSERT_TRUE(totp.answer);
    // The model takes its values from the login answer alone. The ASSERT above is its
    // precondition, because the optional is dereferenced here.
    const auto user = PVUserModel::fromLoginAnswer(*totp.answer);
    EXPECT_EQ(user->username(), QStringLiteral("totp@quorvane.test"));
    EXPECT_EQ(user->authenticator(), QStringLiteral("totp"));
    EXPECT_TRUE(user->next());
    EXPECT_FALSE(user->secret().isEmpty());
    EXPECT_EQ(user->ipinfo().value("ISP").toString(), QStringLiteral("CTN"));

    // The answer to this account counts as a success but holds no username the model can use. The
    // model must then yield an empty name and still be created.
    const CallResult odd = call([&](Completion done) {
        PVAPI::reset_sendcode_username(QStringLiteral("wrongtype@x"), done);
    });
    ASSERT_TRUE(odd.answer);
    EXPECT_TRUE(PVUserModel::fromLoginAnswer(*odd.answer)->username().isEmpty());
}

namespace {

// A throwaway key pair that plays the client's side: the public half goes to the service, the
// private half stays here to open what comes back. The unique_ptr frees the key with EVP_PKEY_free
// and makes the struct movable but not copyable.
struct RsaPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_RSA_gen(1024), EVP_PKEY_free};

    // The public key as the client sends it: the PEM body lines, no marker lines.
    QString publicText() const {
        // The memory BIO takes the PEM text that OpenSSL would otherwise write to a file.
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key.get());
        char* data = nullptr;
        // The pointer leads into the buffer of the BIO, and the text there has no guaranteed
        // terminating zero, so the length must be passed along.
        const long n = BIO_get_mem_data(bio, &data);
        QStringList lines =
            QString::fromLatin1(data, n).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Freeing has to wait until the text has been copied into the string list, since it
        // destroys the buffer behind data.
        BIO_free(bio);
        // The first and last lines are the BEGIN and END markers. This relies on SkipEmptyParts
        // above: PEM ends with a line break, and the empty piece after it would otherwise be
        // removed in place of the END line.
        lines.removeFirst();
        lines.removeLast();
        return lines.join(QLatin1Char('\n'));
    }
    // Reverses what the service does to a session value: base64 to bytes, then RSA decryption,
    // then UTF-8 text. A failed decryption gives an empty string, which the length and number
    // checks of the caller reject.
    QString decrypt(const QString& base64) const {
        const QByteArray in = QByteArray::fromBase64(base64.toLatin1());
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY_decrypt_init(ctx.get());
        // OpenSSL accepts the padding only after the context has been initialised for decryption,
        // so the order of these two calls matters.
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        // A 1024-bit key yields at most 128 bytes, so 256 are ample. n goes in as the capacity of
        // the buffer and comes out as the length of the plain text.
        unsigned char out[256];
        size_t n = sizeof out;
        if (EVP_PKEY_decrypt(ctx.get(), out, &n,
                             reinterpret_cast<const unsigned char*>(in.constData()),
                             in.size()) != 1)
            return {};
        // The plain text carries no terminating zero, so exactly n bytes are converted.
        return QString::fromUtf8(reinterpret_cast<const char*>(out), static_cast<qsizetype>(n));
    }
};

// Recomputes the tag that protects a route list: the entries "a" and "b" become the message "a,b",
// and the HMAC-SHA256 of it is written in hex. The order of the entries counts, so the list must
// be taken as it came in the answer.
QString routeTag(const QJsonArray& list, const QString& user) {
    QStringList items;
    for (const auto& v : list)
        items << v.toString();
    // The user name is part of the HMAC key, not of the message, so the tag of a list is tied to
    // the account it was issued for.
    const QByteArray key = user.toUtf8() + QByteArray(QUORVANE_ROUTE_LIST_KEY);
    return QString::fromLatin1(
        crypto::hmacSha256(key, items.join(QLatin1Char(',')).toUtf8()).toHex());
}

}  // namespace

// Login supplies secret and token, a fresh key pair supplies the public key, and the answer is
// checked member by member, then against the service's own record. A final request with wrong
// credentials must be refused.
TEST_F(AccountServiceTest, ConnectionSessionAnswerIsAFullConnectDictionary) {
    const QString demo = QStringLiteral("demo@quorvane.test");
    const CallResult login = call([&](Completion c) {
        PVAPI::login_username(demo, QStringLiteral("demo-pass"), QString(), QString(), QString(),
                              c);
    });
    ASSERT_TRUE(login.answer);
    const RsaPair pair;
    const CallResult session = call([&](Completion c) {
        PVAPI::initConnectSesssion_new_username(demo, login.answer->value("secret").toString(),
                                                pair.publicText(),
                                                login.answer->value("token").toString(), c);
    });
    ASSERT_TRUE(session.answer) << (session.error ? session.error->description.toStdString() : "");
    const QJsonObject& a = *session.answer;
    // Both values arrive encrypted to the public key sent above, so reading them proves that the
    // service used that key and not another.
    const QString key = pair.decrypt(a.value("tkey").toString());
    const QString id = pair.decrypt(a.value("sessionid").toString());
    EXPECT_EQ(key.size(), 32);
    // The converted number itself is not needed. The flag turns false for text that is not a
    // number and for one too large for 64 bits, and also for an empty string from a failed
    // decryption.
    bool numeric = false;
    id.toULongLong(&numeric);
    EXPECT_TRUE(numeric) << id.toStdString();
    EXPECT_EQ(a.value("nonce").toString().size(), 12);
    EXPECT_EQ(a.value("algorithm").toString(), QStringLiteral("chacha20"));
    EXPECT_EQ(a.value("pop").toObject().value("CTN").toString(), QStringLiteral("10.77.0.1"));
    // toObject() gives an empty object for an absent member too, so this accepts a missing relay
    // as well as an empty one and fails just for a filled one.
    EXPECT_TRUE(a.value("relay").toObject().isEmpty());
    EXPECT_EQ(a.value("ipinfo").toObject().value("ISP").toString(), QStringLiteral("CTN"));
    EXPECT_EQ(a.value("routes").toArray().size(), 2);
    // The tag is computed from the routes of this very answer, so a list changed, reordered or
    // issued for another user would not match.
    EXPECT_EQ(a.value("rkey").toString(), routeTag(a.value("routes").toArray(), demo));
    EXPECT_EQ(a.value("dkey").toString(), routeTag(a.value("disableroutes").toArray(), demo));
    // From here on the values may vary, so presence and type are enough. isString() and isArray()
    // are false for an absent member and thus cover both.
    EXPECT_TRUE(a.value("dhcp").toObject().contains("ip"));
    EXPECT_TRUE(a.value("dhcp").toObject().contains("cidr"));
    EXPECT_TRUE(a.value("dns").isString());
    EXPECT_TRUE(a.value("session").isString());
    EXPECT_TRUE(a.value("exclude_routes").isArray());
    // The service's record of what it issued agrees.
    const QJsonObject issued = requestLog().last().toObject().value("issued").toObject();
    EXPECT_EQ(issued.value("tKeyStr").toString(), key);
    EXPECT_EQ(issued.value("sessionIDStr").toString(), id);

    // Account and public key are the same as before; just secret and token are wrong, so the
    // refusal comes from the credentials.
    const CallResult stale = call([&](Completion c) {
        PVAPI::initConnectSesssion_new_username(demo, QStringLiteral("wrong"), pair.publicText(),
                                                QStringLiteral("t"), c);
    });
    ASSERT_TRUE(stale.error);
    EXPECT_EQ(stale.error->code, -120);
}

// Two reports are sent one after the other, one accepted and one refused. The log entry of the
// first then shows what the service really received.
TEST_F(AccountServiceTest, UsageReportAsTheServiceRecordsIt) {
    // The completion hands over either data or an error. The data is kept as a QJsonValue, because
    // its type is checked by the test and not by this struct.
    struct Outcome {
        std::optional<QJsonValue> data;
        std::optional<AccountServiceError> error;
    };
    // Turns the asynchronous report into a blocking one. std::promise cannot be copied, so the
    // callback holds it through a shared pointer, which also keeps it alive until the callback has
    // run.
    auto report = [&](const QString& group) {
        auto done = std::make_shared<std::promise<Outcome>>();
        PVAPI::utun_cost_time(
            {{"group", group}, {"isp", "CTN"}, {"time", "1234"}, {"result", "true"}},
            [done](const auto& data, const auto& error) {
                done->set_value(Outcome{data, error});
            });
        auto f = done->get_future();
        // EXPECT is used because ASSERT returns without a value, which a lambda with a result does
        // not allow.
        EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return f.get();
    };
    // The characters &, =, +, # and the space each have a meaning in a URL query. Unescaped, the
    // "&" would end the group after "a" and the "#" would cut off the rest.
    const Outcome ok = report(QStringLiteral("a&b=c+d#e f"));
    ASSERT_TRUE(ok.data);
    EXPECT_TRUE(ok.data->isObject());
    const Outcome refused = report(QStringLiteral("refused.test"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, QStringLiteral("KX"));
    EXPECT_EQ(refused.error->code, -50);

    // The first report had finished before the second was started, so it is entry 0.
    const QJsonObject entry = requestLog().at(0).toObject();
    EXPECT_EQ(entry.value("kind").toString(), QStringLiteral("track"));
    EXPECT_EQ(entry.value("contentType").toString(), QStringLiteral("application/json"));
    const QJsonObject f = entry.value("fields").toObject();
    // The caller passed four fields; APIVersion, device-type and system are added on the way. Set
    // equality also rules out any further field.
    EXPECT_EQ(keysOf(f), (QSet<QString>{"APIVersion", "device-type", "system", "group", "isp",
                                        "time", "result"}));
    EXPECT_EQ(f.value("APIVersion").toString(), QStringLiteral("0.6.0"));
    EXPECT_EQ(f.value("device-type").toString(), QStringLiteral("Laptop"));
    EXPECT_EQ(f.value("system").toString(), QStringLiteral("MacOS 12"));
    // The service has decoded the query, so an unchanged value shows that every special character
    // was escaped.
    EXPECT_EQ(f.value("group").toString(), QStringLiteral("a&b=c+d#e f"));
    EXPECT_EQ(f.value("time").toString(), QStringLiteral("1234"));
    EXPECT_EQ(f.value("result").toString(), QStringLiteral("true"));
    // The raw query fixes what decoding hides: the order of the first fields and the space written
    // as %20, not as "+". The closing "&" makes sure that the system value ends after 12.
    EXPECT_TRUE(entry.value("query").toString().startsWith(
        QStringLiteral("APIVersion=0.6.0&device-type=Laptop&system=MacOS%2012&")));
}

// An answer that breaks off after its status line (stalls in the body, closes early with a
// complete JSON prefix) or grows past 4 MiB is a transport failure, never judged as the service's
// answer: for an action, for the session check (whose refusal would drop the tunnel) and for the
// usage report. None of it prints a warning of the network stack.
TEST_F(AccountServiceTest, AnswersBrokenAfterTheStatusLineAreTransportFailures) {
    // The Qt message handler is a plain function pointer, so its lambda cannot capture anything
    // and has to reach static variables. The mutex is needed as messages may come from several
    // threads.
    static QMutex messagesMutex;
    static QStringList messages;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            const QMutexLocker lock(&messagesMutex);
            messages.append(text);
        });
    using Judged = std::optional<AccountServiceError>;
    // Just the error is kept. An empty result means that the broken answer was taken for a
    // success, which the ASSERT in the loop reports.
    auto account = [&](const QString& user) {
        return call([&](Completion c) { PVAPI::reset_sendcode_username(user, std::move(c)); })
            .error;
    };
    auto sessionCheck = [&](const QString& user) {
        return call([&](Completion c) {
                   PVAPI::checkConnection_username(user, QStringLiteral("sec"), std::move(c));
               })
            .error;
    };
    // The usage report has a completion of another type than the actions, so it needs its own
    // promise in place of call().
    auto usage = [&](const QString& group) {
        auto done = std::make_shared<std::promise<Judged>>();
        PVAPI::utun_cost_time({{"group", group}, {"isp", "CTN"}, {"time", "1"}, {"result", "true"}},
                              [done](const auto&, const auto& error) { done->set_value(error); });
        auto f = done->get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return f.get();
    };
    for (const char* fault : {"headstall", "cutshort", "oversize"}) {
        const QString name = QString::fromLatin1(fault);
        const QString user = name + QStringLiteral("@quorvane.test");
        // A braced list is evaluated from left to right, and each helper waits for its result. The
        // three requests of a fault therefore run one after the other, and all are finished before
        // the first check.
        const std::pair<const char*, Judged> outcomes[] = {
            {"action", account(user)},
            {"session check", sessionCheck(user)},
            {"usage report", usage(name + QStringLiteral(".test"))},
        };
        for (const auto& [what, error] : outcomes) {
            SCOPED_TRACE(std::string(fault) + " " + what);
            ASSERT_TRUE(error);
            // The domain is the decisive point: a judged answer would carry "QV", "QVTokennError"
            // or one of the domains of the usage report.
            EXPECT_EQ(error->domain, QStringLiteral("QNetworkReply"))
                << error->code << " " << error->description.toStdString();
            // With the status line received, the network stack may already hold a good status. The
            // failure must still carry an error number and a text of its own.
            EXPECT_NE(error->code, 0);
            EXPECT_FALSE(error->description.isEmpty());
        }
    }
    // The earlier handler is restored first, so that output of the checks below is no longer
    // collected. The lock covers a message still being appended by another thread.
    qInstallMessageHandler(previous);
    const QMutexLocker lock(&messagesMutex);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// At most five requests are under way at once; the others wait for a free place. Seven stalled
// requests: five reach the service at once, the last two only after the first ones time out.
TEST_F(AccountServiceTest, AtMostFiveRequestsAtOnce) {
    // Two more than the limit, so that some requests have to wait.
    constexpr int kRequests = 7;
    // Shared with the completions, which may run after the test has given up waiting and left this
    // scope.
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kRequests; ++i) {
        PVAPI::reset_sendcode_username(
            QStringLiteral("stall@quorvane.test"), [finished](const auto&, const auto& error) {
                EXPECT_TRUE(error && error->domain == QStringLiteral("QNetworkReply"));
                // Counting after the check means that a full count also stands for seven checked
                // errors.
                ++*finished;
            });
    }
    // The log of the service counts what has reached it, so requests still waiting inside the
    // client are not included.
    auto arrived = [&] { return requestLog().size(); };
    // Four seconds stay below the time-out of five, so the loop ends before a stalled request can
    // free its place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (arrived() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The first time-out comes 5 seconds after the first request; until then nothing more goes out.
    EXPECT_EQ(arrived(), 5);
    // No completion yet means that all five places are still taken. Without this, the count of
    // five could be a matter of timing.
    EXPECT_EQ(finished->load(), 0);
    // The requests need two rounds of about five seconds, first five and then two, so thirty leave
    // a wide margin.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished->load() < kRequests && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(finished->load(), kRequests);
    // The two that had to wait were really sent in the end, not dropped or failed inside the
    // client.
    EXPECT_EQ(arrived(), kRequests);
}

// TLS is always verified: without the test authority the service's certificate is refused, and
// nothing is sent without TLS at all.
TEST_F(AccountServiceTest, CertificatesAreVerifiedAndOnlyHttpsIsUsed) {
    // Built without the authority file that the next test passes in, so the service's certificate
    // has no known issuer for this client.
    QtHttpClient untrusting;
    // The wait has no limit, so it relies on the client running the completion for a refused
    // request too.
    auto send = [&](const QString& url) {
        auto done = std::make_shared<std::promise<HttpResult>>();
        HttpRequest r;
        r.url = QUrl(url);
        untrusting.send(r, [done](HttpResult result) { done->set_value(std::move(result)); });
        return done->get_future().get();
    };
    // Host and port are those of the running service, so the failure comes from the handshake and
    // not from a missing listener.
    const HttpResult refused = send(QStringLiteral("https://127.0.0.1:%1/control/log").arg(port_));
    EXPECT_TRUE(refused.transportFailed);
    EXPECT_EQ(refused.errorCode, 6) << refused.errorText.toStdString();  // SslHandshakeFailedError
    // The same port again, with just the scheme changed: the client must report a transport
    // failure for it as well.
    const HttpResult plain = send(QStringLiteral("http://127.0.0.1:%1/control/log").arg(port_));
    EXPECT_TRUE(plain.transportFailed);
    EXPECT_TRUE(requestLog().isEmpty());
}

// A client that goes away with a request under way calls no completion and leaves nothing behind.
TEST_F(AccountServiceTest, ClientGoesAwayWithARequestUnderWay) {
    // Owned jointly with the completion, so the flag stays valid whatever becomes of the client.
    auto called = std::make_shared<std::atomic<bool>>(false);
    {
        // The inner block sets the moment of destruction: the client is destroyed at the closing
        // brace, while its request still has no answer.
        QtHttpClient client(caFile_);
        HttpRequest r;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/aaa/").arg(port_));
        r.method = "POST";
        // PVAPI just builds and signs the body. Sending goes through the local client, because its
        // lifetime is what the test has to control.
        r.body = PVAPI::set_authentication_with_request(
                     {{"action", "reset_sendcode"}, {"username", "stall@quorvane.test"}})
                     .body;
        client.send(r, [called](HttpResult) { *called = true; });
        // The client may go away only after the service has the request, or nothing would be under
        // way. Four seconds end the wait before the usual time-out of five could complete the
        // request.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (requestLog().isEmpty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(requestLog().size(), 1);
    }
    // Read after the destructor has returned, so this also covers a completion run during the
    // destruction.
    EXPECT_FALSE(called->load());
}
