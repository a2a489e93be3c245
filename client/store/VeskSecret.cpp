// Key chain on the desktop's secret service.
#include <libsecret/secret.h>

#include "VeskServices.h"

namespace {

// Lookup, store and removal share one schema whose sole attribute is the service name, so an item
// stored for a service is found and removed by that name. Each call blocks until the secret
// service answers, and an error comes back as plain false, its details dropped.
const SecretSchema* veskschema() {
  // Built once, on first use; zeroed first, so the unset attribute entries end the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.vesk.Vesk2.Signature";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

}  // namespace

bool VeskSecretKeyChain::findpassword(const std::string& service, std::string& password) {
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(veskschema(), nullptr, &error, "service",
                                             service.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    if (found) secret_password_free(found);
    return false;
  }
  // No error and no text means no item matches; password keeps what it held.
  if (found == nullptr) return false;
  password = found;
  secret_password_free(found);
  return true;
}

bool VeskSecretKeyChain::storepassword(const std::string& service, const std::string& label,
                                       const std::string& description,
                                       const std::string& password) {
  (void)description;  // the secret service keeps a label only
  GError* error = nullptr;
  // The label plays no part in matching: storing again under the same service replaces the item
  // even when the label differs.
  gboolean done = secret_password_store_sync(veskschema(), SECRET_COLLECTION_DEFAULT,
                                             label.c_str(), password.c_str(), nullptr, &error,
                                             "service", service.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return done;
}

bool VeskSecretKeyChain::removepassword(const std::string& service) {
  GError* error = nullptr;
  gboolean done =
      secret_password_clear_sync(veskschema(), nullptr, &error, "service", service.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return done;
}
