// The application's one connection to the privileged helper over its local socket. Calls made
// while no connection is up start one and are sent once it is; calls to an unreachable helper are
// dropped without a report. Every observer call arrives on the main thread.
#pragma once

#include <cstdint>

#include "xpc/protocols.h"

namespace quorvane::app {

// What the link reports back: the helper's own calls and the connection's end.
class HelperLinkObserver : public xpc::ClientProtocol {
 public:
    // The connection could not be made or was closed before the helper said hello; it is gone,
    // and the next call makes a new one.
    virtual void helperLinkInvalidated() = 0;
    // The helper went away after it had said hello; the next call connects again.
    virtual void helperLinkInterrupted() = 0;
};

class HelperLink {
 public:
    virtual ~HelperLink() = default;

    // The observer stays the same for the link's life; set it once, before the first call.
    virtual void setObserver(HelperLinkObserver* observer) = 0;
    // True while a connection exists (made or being made).
    virtual bool hasConnection() const = 0;
    // Makes a connection when there is none. Main thread only.
    virtual void connectToHelperTool() = 0;
    // Closes the current connection without reporting it; the next call makes a new one.
    virtual void dropConnection() = 0;
    // The helper's process identifier from its hello; 0 while none was received on the current
    // connection.
    virtual int64_t processIdentifier() const = 0;
    // The helper's interface: connects when needed. Main thread only.
    virtual xpc::HelperToolProtocol& proxy() = 0;
};

}  // namespace quorvane::app
