// The time limits of one reply under way. The reply is watched in fixed consecutive windows counted
// from when it is sent: a window in which less than the floor of the answer's body arrives ends it,
// so that an answer that stalls or trickles frees its place; and the ceiling ends it whatever is
// still arriving, so that an answer that keeps just above the floor cannot hold its place without
// end. An answer that is whole before a window closes is never judged by that window. The first
// window also holds the connection, TLS and the service's own time; the floor is small beside what
// a usable link brings in a window (1 KiB is 8 ms at 1 Mbit/s), so nearly all of it is left for
// them, and a service that sends nothing useful for a whole window is what the limit is for. The
// head of the answer is not progress: a service that sends it and then trickles ends in the first
// window.
//
// A window counts the body the reply holds when it closes, pieces already queued for the
// reply's thread included; not the progress signal, which Qt holds back to about one in 100 ms.
// The body is counted as it comes, so a compressed answer counts as sent only when nothing
// inflates it (the HTTP worker asks for no compression, which leaves any answer as sent).
//
// The watch lives in timers owned by the reply, on the reply's thread (the HTTP worker's), and ends
// with it. A reply it ends is aborted, so it finishes with an error; timeLimitText then names the
// limit.
#pragma once

#include <QString>
#include <chrono>

class QNetworkReply;

namespace quorvane::app {

struct ReplyTimeLimits {
    std::chrono::milliseconds window;
    qint64 floorBytes;  // of the answer's body as it comes, in each window
    std::chrono::milliseconds ceiling;
};

// Starts watching reply, which has just been sent. Limits of zero or less end it at once.
void watchReplyTime(QNetworkReply* reply, ReplyTimeLimits limits);

// The text of the limit that ended reply, as the error text of its transport failure; empty when
// none did.
QString timeLimitText(const QNetworkReply* reply);

}  // namespace quorvane::app
