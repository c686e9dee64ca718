/*
 * Takes one datagram at a time, reads its header and sends the payload either to the interface or
 * to the sign handler. Data is decrypted into opened_, which the next data datagram overwrites, so
 * handle must not run twice at once. The interface is remembered only weakly and checked again
 * before each write.
 */
#include "helper/session/tunnel_receive_path.h"

#include <sys/uio.h>

#include "kx_lib_help.h"

namespace quorvane::helper {

TunnelReceivePath::TunnelReceivePath(KXLibHelp& library, DeviceSource device, SignHandler onSign)
    : library_(library), device_(std::move(device)), onSign_(std::move(onSign)) {}

void TunnelReceivePath::handle(std::span<const uint8_t> datagram) {
    if (datagram.size() < TUNNEL_HEADER_LENGTH)
        return;
    const _TlvData header = library_.prase_header_data(datagram);
    // Must come before subspan, which is undefined for an offset past the end.
    if (header.header_len < TUNNEL_HEADER_LENGTH || header.header_len > datagram.size())
        return;
    const auto payload = datagram.subspan(header.header_len);
    if (header.tag == TlvTagData) {
        writePacket(payload);
    } else if (header.tag == TlvTagSign) {
        onSign_(library_.prase_sign_data(payload));
    }
}

void TunnelReceivePath::writePacket(std::span<const uint8_t> payload) {
    const size_t length = library_.kx_dencrypt_into(payload, opened_);
    if (length == 0)
        return;
    // Holding the device keeps its descriptor from being closed and reused under the write.
    const auto device = openDevice();
    if (!device)
        return;
    // One writev joins prefix and packet, so the interface gets them as a single packet without a
    // copy; the const_cast is needed because iovec has no const form.
    iovec pieces[2] = {
        {const_cast<uint8_t*>(kIpv4Prefix.data()), kIpv4Prefix.size()},
        {opened_.data(), length},
    };
    // The result is not examined: a lost packet is left to the protocols inside the tunnel.
    [[maybe_unused]] const auto written = ::writev(device->fd(), pieces, 2);
}

std::shared_ptr<net::UtunDevice> TunnelReceivePath::openDevice() {
    auto device = lastDevice_.lock();
    if (!device || device->closeRequested()) {
        device = device_();
        lastDevice_ = device;
    }
    // Checked again because the source may return null or a device whose closing has already been
    // requested.
    if (!device || device->closeRequested())
        return nullptr;
    return device;
}

}  // namespace quorvane::helper
