// The HTTP client's time limits against answers the test service paces like a link of a given
// rate: progress is the answer arriving at the floor's rate or faster in every window, and the
// ceiling ends an answer that keeps to that rate without end.
#include <QNetworkReply>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "account_service_fixture.h"
#include "qstring_printer.h"

using namespace quorvane::app;
using fakes::AccountServiceFixture;

namespace {

using Clock = std::chrono::steady_clock;

struct Pace {
    qsizetype size;   // bytes of the answer
    qsizetype bytes;  // sent at a time
    int everyMs;      // one piece every this long
};

struct Fetched {
    HttpResult result;
    Clock::duration took{};
};

class HttpTimeLimitsTest : public AccountServiceFixture {
 protected:
    // Sends a request for a paced answer at once; the future holds its outcome.
    std::future<Fetched> fetch(const Pace& pace, const HttpRequest& limits = HttpRequest{}) {
        return fetch(QStringLiteral("size=%1&bytes=%2&every=%3")
                         .arg(pace.size)
                         .arg(pace.bytes)
                         .arg(pace.everyMs),
                     limits);
    }
    // The same for the query of /control/paced.
    std::future<Fetched> fetch(const QString& query, const HttpRequest& limits = HttpRequest{}) {
        HttpRequest r = limits;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/control/paced?%2").arg(port_).arg(query));
        auto done = std::make_shared<std::promise<Fetched>>();
        const auto start = Clock::now();
        http_->send(r, [done, start](HttpResult result) {
            done->set_value(Fetched{std::move(result), Clock::now() - start});
        });
        return done->get_future();
    }
};

}  // namespace

// At the client's own limits (a 5 s window, a floor of 1 KiB in each), four answers at once, each
// taking clearly longer than one window in all: the two at or above twice the floor's rate
// complete whole; the two below it (half the floor's rate, and a byte a second) end as time-outs
// that name the floor, in the first window, long before the others complete.
TEST_F(HttpTimeLimitsTest, AnswersAboveTheFloorCompleteAndThoseBelowEndInTheFirstWindow) {
    struct Case {
        const char* name;
        Pace pace;
        bool completes;
    };
    const Case cases[] = {
        {"8 KiB/s for 12 s", {96 * 1024, 2048, 250}, true},
        {"twice the floor for 12 s", {4800, 100, 250}, true},
        {"half the floor", {6000, 25, 250}, false},
        {"a byte a second", {100, 1, 1000}, false},
    };
    std::vector<std::future<Fetched>> pending;
    for (const Case& c : cases)
        pending.push_back(fetch(c.pace));
    std::vector<Fetched> outcomes;
    for (auto& f : pending) {
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        outcomes.push_back(f.get());
    }

    Clock::duration firstCompleted = Clock::duration::max();
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].completes)
            firstCompleted = std::min(firstCompleted, outcomes[i].took);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const HttpResult& r = outcomes[i].result;
        if (cases[i].completes) {
            EXPECT_FALSE(r.transportFailed) << r.errorText.toStdString();
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.size(), cases[i].pace.size);
            // Longer than one window in all: the window is not a limit on the whole.
            EXPECT_GT(outcomes[i].took, std::chrono::seconds(10));
            continue;
        }
        EXPECT_TRUE(r.transportFailed);
        EXPECT_EQ(r.errorDomain, QStringLiteral("QNetworkReply"));
        EXPECT_EQ(r.errorCode, QNetworkReply::TimeoutError);
        EXPECT_EQ(r.errorText,
                  QStringLiteral("fewer than 1024 bytes of the answer came in 5000 ms"));
        EXPECT_GE(outcomes[i].took, std::chrono::milliseconds(4900));
        // The first window ended it, not a later one (the second would end at 10 s).
        EXPECT_LT(outcomes[i].took, std::chrono::milliseconds(9500));
        EXPECT_LT(outcomes[i].took, firstCompleted);
    }
}

// An answer that keeps to twice the floor's rate without end (shorter limits than the client's
// own, to keep the test short): every window passes, and the ceiling ends it as a time-out that
// names the ceiling. The same answer with an end completes under the same limits.
TEST_F(HttpTimeLimitsTest, TheCeilingEndsAnAnswerThatKeepsAboveTheFloor) {
    HttpRequest limits;
    limits.timeout = std::chrono::seconds(2);
    limits.ceiling = std::chrono::seconds(5);
    // 256 bytes every 250 ms: 2 KiB in each 2 s window; 1 MiB would take over 17 minutes.
    std::future<Fetched> endless = fetch({1024 * 1024, 256, 250}, limits);
    std::future<Fetched> ending = fetch({3 * 1024, 256, 250}, limits);

    ASSERT_EQ(ending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Fetched whole = ending.get();
    EXPECT_FALSE(whole.result.transportFailed) << whole.result.errorText.toStdString();
    EXPECT_EQ(whole.result.body.size(), 3 * 1024);

    ASSERT_EQ(endless.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const Fetched ended = endless.get();
    EXPECT_TRUE(ended.result.transportFailed);
    EXPECT_EQ(ended.result.errorCode, QNetworkReply::TimeoutError);
    EXPECT_EQ(ended.result.errorText, QStringLiteral("no whole answer within 5000 ms"));
    EXPECT_GE(ended.took, std::chrono::milliseconds(4900));
    EXPECT_GT(ended.took, whole.took);
}

// Each window counts the bytes of the body that have come by the time it closes, as sent, at the
// client's own limits:
// - 256 bytes at once, then 600 at 2.5 s and 600 more 50 ms later, closer together than Qt reports
//   progress, so that no progress report tells of the second piece before the window closes: 1,456
//   bytes in the first window, which passes. The window counts from the send, so the second piece
//   leaves some 2.45 s of it for the three connections' set-up at once, on a busy machine too;
// - a gzip answer that nobody asked for, 4 bytes every 250 ms on the wire (80 bytes a window) that
//   would inflate to over 100 KiB a window: it trickles, and ends in the first window;
// - the same answer at once is handed over as sent, not inflated.
TEST_F(HttpTimeLimitsTest, WindowsCountTheBytesAsTheyCome) {
    struct Case {
        const char* name;
        const char* query;
        bool completes;
        bool gzip;  // the answer is gzip-compressed
    };
    const Case cases[] = {
        {"two pieces just before the window closes",
         "size=5552&steps=256@0,600@2500,600@50,2048@3000", true, false},
        {"a gzip trickle that inflates far past the floor", "size=1048576&bytes=4&every=250&gzip=1",
         false, true},
        {"a gzip answer at once", "size=2000&bytes=65536&every=1&gzip=1", true, true},
    };
    std::vector<std::future<Fetched>> pending;
    for (const Case& c : cases)
        pending.push_back(fetch(QString::fromLatin1(c.query)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_EQ(pending[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const Fetched outcome = pending[i].get();
        const HttpResult& r = outcome.result;
        if (cases[i].completes) {
            EXPECT_FALSE(r.transportFailed) << r.errorText.toStdString();
            EXPECT_EQ(r.status, 200);
            // As sent: the gzip magic and fewer bytes than the 2,000 it holds; else all the filler.
            if (cases[i].gzip) {
                EXPECT_TRUE(r.body.startsWith("\x1f\x8b")) << r.body.left(16).toHex().constData();
                EXPECT_LT(r.body.size(), 2000);
            } else {
                EXPECT_EQ(r.body, QByteArray(5552, 'x'));
            }
            continue;
        }
        EXPECT_TRUE(r.transportFailed);
        EXPECT_EQ(r.errorCode, QNetworkReply::TimeoutError);
        EXPECT_EQ(r.errorText,
                  QStringLiteral("fewer than 1024 bytes of the answer came in 5000 ms"));
        EXPECT_LT(outcome.took, std::chrono::milliseconds(9500));
    }
}
