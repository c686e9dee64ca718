// The application's account service over the account client, with a scripted HTTP client: the
// members a sign-in sends for each second factor, and the QR image's address and fetch.
#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QtTest>

#include <future>
#include <memory>

#include "account_client_environment.h"
#include "pvapi_account_service.h"
#include "qr_image_loader.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

namespace {

// The buffer writes straight into png and has to be open for writing before save() is called.
QByteArray pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The account client pointed at a scripted HTTP client for the life of the object.
class ClientFixture {
 public:
    // The test and the account client share the HTTP client, so the requests it recorded can be
    // read after the calls.
    explicit ClientFixture(app::fakes::FakeHttpClient::Script script)
        : http(std::make_shared<app::fakes::FakeHttpClient>(std::move(script))) {
        useAccountClient(http);
    }
    // The body of a destructor runs before the members are destroyed, so http and account still
    // exist during this call.
    ~ClientFixture() { idleAccountClient(); }

    // Declared before account, so it is built first and destroyed last.
    std::shared_ptr<app::fakes::FakeHttpClient> http;
    PVAPIAccountService account;
};

}  // namespace

// Each test sends one call through the real service code, waits for its callback and then reads
// the requests recorded by the scripted HTTP client. The callback sets a promise, and the test
// blocks on its future without running an event loop, so the callback must not depend on this
// thread's loop; after 30 seconds the test fails instead of hanging. The requests are read only
// after that wait, when the call is known to be over.
class AccountServiceTest : public QObject {
    Q_OBJECT
 private slots:
    void loginMembers_data();
    void loginMembers();
    void qrImage();
    void qrImageAddress_data();
    void qrImageAddress();
};

// At most one of totp and u2f is filled in a row, and factorKey names the member expected for it;
// it is empty when neither is.
void AccountServiceTest::loginMembers_data() {
    QTest::addColumn<QString>("totp");
    QTest::addColumn<QString>("u2f");
    QTest::addColumn<QString>("factorKey");  // the member that carries the factor, if any

    QTest::newRow("password only") << ""
                                   << ""
                                   << "";
    QTest::newRow("one-time code") << "123456"
                                   << ""
                                   << "totp";
    QTest::newRow("security key") << ""
                                  << "tok-1"
                                  << "u2f";
}

void AccountServiceTest::loginMembers() {
    QFETCH(QString, totp);
    QFETCH(QString, u2f);
    QFETCH(QString, factorKey);
    // The answer is of no interest here, as only the request is examined, so a plain 500 will do
    // and the callback ignores its arguments.
    ClientFixture f([](const app::HttpRequest&) { return app::fakes::answer(500, {}); });
    std::promise<void> done;
    f.account.login(" alice@corp ", "demo-pass", totp, u2f,
                    [&done](const auto&, const auto&) { done.set_value(); });
    QVERIFY(done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    const auto requests = f.http->requests();
    // Exactly one request also means that the 500 answer is not followed by a retry.
    QCOMPARE(requests.size(), size_t(1));
    const QJsonObject r = QJsonDocument::fromJson(requests[0].body).object();
    QCOMPARE(r.value("action").toString(), QString("login"));
    QCOMPARE(r.value("username").toString(), QString(" alice@corp "));  // as typed
    QCOMPARE(r.value("password").toString(), QString("demo-pass"));
    QVERIFY(!r.contains("code"));
    for (const char* key : {"totp", "u2f"}) {
        // One of the two strings is empty, so joining them gives the factor in use: "" and "tok-1"
        // make "tok-1". In the password-only row factorKey matches neither name, and both members
        // must be absent.
        if (factorKey == QLatin1String(key))
            QCOMPARE(r.value(key).toString(), totp + u2f);
        else
            QVERIFY2(!r.contains(key), key);  // an empty factor is left out
    }
}

void AccountServiceTest::qrImage() {
    // An uneven size, 96 by 64, so that a swapped width and height or a default image would be
    // noticed.
    QImage source(96, 64, QImage::Format_RGB32);
    source.fill(Qt::black);
    const QByteArray png = pngOf(source);
    // Only a GET gets the picture; a fetch by another method would receive a 500 and fail the size
    // check.
    ClientFixture f([png](const app::HttpRequest& r) {
        return r.method == "GET" ? app::fakes::answer(200, png) : app::fakes::answer(500, {});
    });
    std::promise<QImage> fetched;
    // The reference holds a space, a slash and an ampersand, which have to arrive as %20, %2F and
    // %26. A bare ampersand would end the qrcode value and start another query item.
    f.account.fetchQrImage("ref 1/2&3", [&](const QImage& image) { fetched.set_value(image); });
    auto future = fetched.get_future();
    QVERIFY(future.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    QCOMPARE(future.get().size(), QSize(96, 64));
    auto requests = f.http->requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].url.toString(QUrl::FullyEncoded),
             QString("https://127.0.0.1:9/aaa/?qrcode=ref%201%2F2%263"));

    // Without a reference nothing is fetched and the image is null.
    std::promise<QImage> none;
    f.account.fetchQrImage(QString(), [&](const QImage& image) { none.set_value(image); });
    auto noneFuture = none.get_future();
    // The callback has to come even though nothing is fetched, or a caller waiting for the image
    // would wait for ever.
    QVERIFY(noneFuture.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    QVERIFY(noneFuture.get().isNull());
    // Still the single request of the first fetch.
    QCOMPARE(f.http->requests().size(), size_t(1));
}

// loads tells whether a request is sent at all, not whether an image comes back. That takes an
// https address with a host and a reference that is not empty.
void AccountServiceTest::qrImageAddress_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("qrcode");
    QTest::addColumn<bool>("loads");

    QTest::newRow("reference") << "https://a.test/aaa/"
                               << "abc" << true;
    QTest::newRow("no reference") << "https://a.test/aaa/"
                                  << "" << false;
    QTest::newRow("no base address") << ""
                                     << "abc" << false;
    QTest::newRow("not https") << "http://a.test/aaa/"
                               << "abc" << false;
    // With three slashes the URL is well-formed and its scheme is https, but its host is empty.
    QTest::newRow("no host") << "https:///aaa/"
                             << "abc" << false;
}

void AccountServiceTest::qrImageAddress() {
    QFETCH(QString, base);
    QFETCH(QString, qrcode);
    QFETCH(bool, loads);

    // A 404 is enough, since the request is counted whatever the answer is.
    auto http = std::make_shared<app::fakes::FakeHttpClient>(
        [](const app::HttpRequest&) { return app::fakes::answer(404, {}); });
    std::promise<void> done;
    QrImageLoader::fetch(*http, QrImageLoader::qrImageUrl(QUrl(base), qrcode),
                         [&done](const QImage&) { done.set_value(); });
    // Waiting for the callback first makes the count below final, also in the rows where it must
    // be zero.
    QVERIFY(done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready);
    QCOMPARE(http->requests().size(), loads ? size_t(1) : size_t(0));
}

QTEST_MAIN(AccountServiceTest)
#include "ui_account_service_test.moc"
