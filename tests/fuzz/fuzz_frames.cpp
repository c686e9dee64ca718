// The frame decoder and both dispatches, the parsers that the root helper offers to other
// processes: any byte stream, cut into pieces of any size, is decoded without a crash; every
// decoded message is an object that survives encoding again; dispatch never throws.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "xpc/frame_codec.h"
#include "xpc/messages.h"

namespace {

using nlohmann::json;

class Helper final : public quorvane::xpc::HelperToolProtocol {
 public:
    void connect(const json&) override {}
    void disconnect() override {}
    void stop() override {}
    void wakeup_notify() override {}
    void network_notify() override {}
    void getVersionwithReply(quorvane::xpc::VersionReply reply) override {
        if (reply)
            reply({"1.0", "66"});
    }
};

class Client final : public quorvane::xpc::ClientProtocol {
 public:
    void connectStaute(int64_t) override {}
    void connectDic(const json&) override {}
};

void check(const json& message) {
    if (!message.is_object())
        std::abort();
    const auto frame = quorvane::xpc::encodeFrame(message);
    if (frame) {
        quorvane::xpc::FrameDecoder again;
        again.feed(frame->data(), frame->size());
        json back;
        if (again.next(back) != quorvane::xpc::FrameDecoder::Status::Message || back != message)
            std::abort();
    }
    Helper helper;
    Client client;
    try {
        quorvane::xpc::dispatchToHelper(message, helper, [](json reply) {
            if (!quorvane::xpc::encodeFrame(reply))
                std::abort();
        });
        quorvane::xpc::dispatchToClient(message, client);
    } catch (const std::exception&) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses how the rest arrives: in pieces of 1 to 256 bytes.
    const size_t piece = size_t{data[0]} + 1;
    std::vector<char> stream(data + 1, data + size);
    quorvane::xpc::FrameDecoder decoder;
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        decoder.feed(stream.data() + at, n);
        for (;;) {
            json message;
            const auto status = decoder.next(message);
            if (status != quorvane::xpc::FrameDecoder::Status::Message)
                break;
            check(message);
        }
        if (decoder.buffered() > stream.size())
            std::abort();
    }
    return 0;
}
