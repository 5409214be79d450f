// Kept apart so that the client itself builds and tests without the configuration store.
#include "locals/key_service.hpp"
#include "velmor-rest/config.hpp"

namespace locals {

velmor_rest::etc::Result<std::string> GuestKeyPairGet(std::string_view clientId) {
  return GuestKeyPairGet(clientId, velmor_rest::ConfigValue("SsoConnString"),
                         velmor_rest::ConfigValue("SsoAppBase64"));
}

}  // namespace locals
