// The signed text, the body and the request that PVAPI completes from a parameter dictionary.
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "pv_api.h"
#include "request_signing.h"
#include "utils_help.h"

using namespace quorvane::app;
using request_signing::Parameters;

TEST(SigningString, Table) {
    struct Case {
        const char* name;
        Parameters parameters;
        QString expected;
    };
    const Case cases[] = {
        {"the worked example",
         {{"b", "x/y"}, {"A", "one\ntwo"}, {"c", ""}},
         QStringLiteral(R"({"A":"one\ntwo","b":"x\/y","c":""})")},
        {"order by lower-case key",
         {{"udid", "1"}, {"u2f", "2"}, {"nonce", "3"}, {"newPassword", "4"}, {"Action", "5"}},
         QStringLiteral(R"({"Action":"5","newPassword":"4","nonce":"3","u2f":"2","udid":"1"})")},
        {"quotes and backslashes stay as they are",
         {{"k", "say \"hi\" \\ there"}},
         QStringLiteral(R"({"k":"say "hi" \ there"})")},
        {"line feeds in keys too, slashes only in values",
         {{"a/b", "c/d\n"}},
         QStringLiteral(R"({"a/b":"c\/d\n"})")},
        {"no parameters", {}, QStringLiteral("{}")},
        {"an empty first key still counts as the first pair",
         {{"", ""}, {"x", "1"}},
         QStringLiteral(R"({"":"","x":"1"})")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_signing::signingString(c.parameters), c.expected) << c.name;
    }
}

TEST(SigningString, BodyEscapesSlashAndKeepsValues) {
    const Parameters p{{"path", "a/b"}, {"q", "say \"hi\"\nbye"}};
    const QByteArray body = request_signing::jsonBody(p);
    EXPECT_TRUE(body.contains(R"("a\/b")")) << body.constData();
    EXPECT_TRUE(body.contains(R"(say \"hi\"\nbye)")) << body.constData();
    const QJsonObject parsed = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(parsed.value("path").toString(), QStringLiteral("a/b"));
    EXPECT_EQ(parsed.value("q").toString(), QStringLiteral("say \"hi\"\nbye"));
}

TEST(SigningString, LanguageRule) {
    EXPECT_EQ(request_signing::languageFor(QStringLiteral("zh-Hant-TW")), std::nullopt);
    EXPECT_EQ(request_signing::languageFor(QStringLiteral("zh-Hans-CN")), std::nullopt);
    EXPECT_EQ(request_signing::languageFor(QStringLiteral("en-US")), QStringLiteral("EN"));
    EXPECT_EQ(request_signing::languageFor(QStringLiteral("ja-JP")), QStringLiteral("EN"));
    EXPECT_EQ(request_signing::languageFor(QStringLiteral("ZH")), QStringLiteral("EN"));
    EXPECT_EQ(request_signing::languageFor(QString()), QStringLiteral("EN"));
}

namespace {

void useEnvironment(QString language) {
    PVAPI::Environment e;
    e.http = std::make_shared<fakes::FakeHttpClient>(
        [](const HttpRequest&) { return fakes::answer(200, "{}"); });
    e.device = std::make_shared<fakes::FixedDeviceInformation>();
    e.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/aaa/"));
    e.signingKey = "unit-test-key";
    e.preferredLanguage = [language] { return language; };
    PVAPI::setEnvironment(std::move(e));
}

QJsonObject bodyOf(const HttpRequest& r) {
    return QJsonDocument::fromJson(r.body).object();
}

}  // namespace

TEST(SignedRequest, CarriesLanguageNonceAndSign) {
    useEnvironment(QStringLiteral("en-US"));
    const HttpRequest a =
        PVAPI::set_authentication_with_request({{"action", "checkVersion"}, {"nonce", "mine"}});
    const HttpRequest b = PVAPI::set_authentication_with_request({{"action", "checkVersion"}});
    EXPECT_EQ(a.method, QByteArray("POST"));
    EXPECT_EQ(a.url, QUrl(QStringLiteral("https://127.0.0.1:1/aaa/")));
    EXPECT_EQ(a.timeout, std::chrono::milliseconds(5000));
    EXPECT_TRUE(a.headers.isEmpty());
    const QJsonObject ja = bodyOf(a);
    const QJsonObject jb = bodyOf(b);
    EXPECT_EQ(ja.value("language").toString(), QStringLiteral("EN"));
    const QString nonce = ja.value("nonce").toString();
    EXPECT_EQ(nonce.size(), 32);
    EXPECT_NE(nonce, QStringLiteral("mine"));
    for (QChar c : nonce)
        EXPECT_TRUE(c >= 'a' && c <= 'z');
    EXPECT_NE(nonce, jb.value("nonce").toString());
    EXPECT_NE(ja.value("sign").toString(), jb.value("sign").toString());

    Parameters signedPart;
    for (auto it = ja.begin(); it != ja.end(); ++it) {
        if (it.key() != "sign")
            signedPart.insert(it.key(), it.value().toString());
    }
    EXPECT_EQ(ja.value("sign").toString(),
              UtilsHelp::yl_hmacSHA256(request_signing::signingString(signedPart),
                                       QStringLiteral("unit-test-key")));

    useEnvironment(QStringLiteral("zh-Hans-CN"));
    EXPECT_FALSE(
        bodyOf(PVAPI::set_authentication_with_request({{"action", "x"}})).contains("language"));
}

TEST(SignedRequest, RandomLetters) {
    const QString big = PVAPI::random32BigString();
    EXPECT_EQ(big.size(), 32);
    EXPECT_EQ(big, big.toLower());
}

TEST(SignedRequest, TimeoutFollowsSetTimeout) {
    useEnvironment(QStringLiteral("en-US"));
    PVAPI::setTimeout(std::chrono::seconds(12));
    EXPECT_EQ(PVAPI::set_authentication_with_request({{"action", "checkVersion"}}).timeout,
              std::chrono::milliseconds(12000));
    EXPECT_EQ(PVAPI::set_tun_with_request(QUrl(QStringLiteral("https://127.0.0.1:1/t"))).timeout,
              std::chrono::milliseconds(12000));
    PVAPI::setTimeout(std::chrono::seconds(5));
}

namespace {

// Reports a fixed series of states at start, as a monitor would on the main thread.
class ScriptedReachability final : public ReachabilityMonitor {
 public:
    ScriptedReachability(std::vector<NetworkReachability> states, std::shared_ptr<int> alive)
        : states_(std::move(states)), alive_(std::move(alive)) {
        ++*alive_;
    }
    ~ScriptedReachability() override { --*alive_; }
    void start(Handler handler) override {
        for (auto state : states_)
            handler(state);
    }

 private:
    std::vector<NetworkReachability> states_;
    std::shared_ptr<int> alive_;  // shared: the last watch outlives the test
};

}  // namespace

TEST(NetChangeBlock, ReportsTheKindOfNetworkAsText) {
    auto alive = std::make_shared<int>(0);
    PVAPI::Environment e;
    e.http = std::make_shared<fakes::FakeHttpClient>(
        [](const HttpRequest&) { return fakes::answer(200, "{}"); });
    e.device = std::make_shared<fakes::FixedDeviceInformation>();
    e.makeReachability = [alive] {
        return std::make_unique<ScriptedReachability>(
            std::vector<NetworkReachability>{
                NetworkReachability::NotDetermined, NetworkReachability::NotReachable,
                NetworkReachability::ReachableViaWWAN, NetworkReachability::ReachableViaWiFi},
            alive);
    };
    PVAPI::setEnvironment(std::move(e));
    QStringList texts;
    PVAPI::net_change_block([&](const QString& text) { texts << text; });
    EXPECT_EQ(texts, (QStringList{"Unknown", "NotReachable", "WWAN", "WiFi"}));
    // A second watch replaces the first.
    PVAPI::net_change_block([](const QString&) {});
    EXPECT_EQ(*alive, 1);
    useEnvironment(QStringLiteral("en-US"));
}

// Before the platform sets the environment up, a request fails at once as a transport failure
// and the device reads as unknown; nothing dereferences the absent services.
TEST(PVAPIEnvironment, WithoutPlatformServicesRequestsFailAtOnce) {
    PVAPI::setEnvironment(PVAPI::defaultEnvironment());
    int calls = 0;
    PVAPI::check_version_completion([&](const std::optional<QJsonObject>& answer,
                                        const std::optional<AccountServiceError>& error) {
        ++calls;
        EXPECT_FALSE(answer);
        EXPECT_TRUE(error);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(PVAPI::deviceType().isEmpty());
    useEnvironment(QStringLiteral("en-US"));
}
