/*
 * Gives the account service its Linux HTTP client, device description and network watch, then
 * hands the shared model its user defaults and keyring store. The watch is passed as a factory, so
 * each call makes a new monitor.
 */
#include "standard_services.h"

#include "keychain_secret_store.h"
#include "linux_device_information.h"
#include "netlink_reachability_monitor.h"
#include "pv_api.h"
#include "pv_app_model.h"
#include "qt_http_client.h"
#include "service_endpoints.h"
#include "settings_user_defaults.h"

namespace quorvane::app {

namespace {
const QString kKeyringService = QStringLiteral("com.yelto.Quorvane");
}  // namespace

void configureStandardServices() {
    // Starting from the defaults keeps whatever the lines below do not replace.
    PVAPI::Environment environment = PVAPI::defaultEnvironment();
    environment.http = std::make_shared<QtHttpClient>(ServiceEndpoints::current().caFile);
    environment.device = std::make_shared<LinuxDeviceInformation>();
    environment.makeReachability = [] { return std::make_unique<NetlinkReachabilityMonitor>(); };
    PVAPI::setEnvironment(std::move(environment));
    PVAppModel::configureShared(SettingsUserDefaults::standard(),
                                std::make_shared<KeychainSecretStore>(kKeyringService));
}

}  // namespace quorvane::app
