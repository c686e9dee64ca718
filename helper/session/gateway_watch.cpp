/*
 * Detects a change of physical gateway by comparing readings taken at successive ticks. The text
 * in defaultGateway_ serves tick only as an on/off switch, while step compares against the list of
 * readings. Steps are serialized by stepMutex_, and fieldsMutex_ is held just for the list update,
 * so the accessors do not wait for a gateway lookup.
 */
#include "helper/session/gateway_watch.h"

#include <vector>

namespace quorvane::helper {

namespace {
const std::string kFailed = "获取失败";
}  // namespace

void GatewayWatch::log(const std::string& text) {
    reporter_.setConnectDic(nlohmann::json{{"msg", text}});
}

void GatewayWatch::arm() {
    std::lock_guard lock(fieldsMutex_);
    defaultGateway_ = "网络恢复";
}

void GatewayWatch::start(const std::string& gateway) {
    std::lock_guard lock(fieldsMutex_);
    defaultGateway_ = gateway;
    // Three copies let the first step compare equal while the gateway is unchanged; older readings
    // move back and are cut off by the next step.
    gatewayArray_.insert(gatewayArray_.begin(), 3, gateway);
}

void GatewayWatch::disarm() {
    std::lock_guard lock(fieldsMutex_);
    defaultGateway_.clear();
}

std::string GatewayWatch::default_gateway() const {
    std::lock_guard lock(fieldsMutex_);
    return defaultGateway_;
}

std::vector<std::string> GatewayWatch::gatewayArray() const {
    std::lock_guard lock(fieldsMutex_);
    return gatewayArray_;
}

void GatewayWatch::tick() {
    if (!default_gateway().empty())
        step();
}

void GatewayWatch::step() {
    std::lock_guard lock(stepMutex_);
    std::string reading = network_.physicalGateway();
    if (reading.empty())
        reading = kFailed;
    std::vector<std::string> readings;
    bool tooFew = false;
    {
        std::lock_guard fields(fieldsMutex_);
        gatewayArray_.insert(gatewayArray_.begin(), reading);
        // Reached when the watch was armed with no readings yet: the list is filled with the
        // current one, so this step finds no change.
        if (gatewayArray_.size() <= 2) {
            tooFew = true;
            gatewayArray_.insert(gatewayArray_.begin(), 2, reading);
        }
        gatewayArray_.resize(3);
        readings = gatewayArray_;
    }
    if (tooFew)
        log("哪里出现了 BUG.");
    if (reading == kFailed) {
        log("获取当前网关失败. 等网关恢复后. 进行重连.");
        return;
    }
    log("获取网关成功, 上上次=" + readings[2] + "  上次=" + readings[1] + ", 现在=" + reading);
    // With A,A,A stored, a move to B gives B,A,A and then B,B,A, so two ticks act before B,B,B is
    // quiet. A failed reading is stored too: one failure between two A readings passes unnoticed,
    // two in a row make A count as changed.
    if (readings[2] == reading) {
        log("上上次 和 现在一样. 不做处理");
        return;
    }
    log("上上次 和 现在不一样. 执行重连");
    network_.reconcileGateway();
    reporter_.setUtunStatus(xpc::UtunStatusGatewayChanged);
}

}  // namespace quorvane::helper
