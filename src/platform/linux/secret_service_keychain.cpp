#include "platform/linux/secret_service_keychain.h"

#include <vector>

#include <libsecret/secret.h>

#include "core/identity.h"
#include "platform/linux/glib_ptr.h"

namespace vemlar::platform {
namespace {

using ItemList = std::vector<GObjectPtr<SecretItem>>;
using ValuePtr = CPtr<SecretValue, secret_value_unref>;

// Not matching on the schema's name lets `secret-tool` and the agent find each other's items.
const SecretSchema kSchema = {
    .name = core::kAppId.data(),
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

constexpr auto kUnavailable = core::fail(KeychainError::Unavailable);

// One operation on one account's item. Each has a session of its own with the service, so a keyring
// that was started or restarted after the agent is found.
class Visit {
 public:
  Visit(std::string_view account, core::Millis patience)
      : account_(account),
        attributes_(secret_attributes_build(&kSchema, "service", core::kAppId.data(), "account",
                                            account_.c_str(), nullptr)),
        cancel_(g_cancellable_new(), g_object_unref),
        deadline_(core::system_clock().set_alarm(
            patience, [cancel = cancel_] { g_cancellable_cancel(cancel.get()); })),
        service_(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                          cancel_.get(), nullptr)) {}

  ~Visit() { core::system_clock().cancel_alarm(deadline_); }

  // The account's items, all unlocked. More than one only if someone else added another.
  KeychainResult<ItemList> find() {
    if (!service_) return kUnavailable;
    GErrorSlot error;
    // Without SECRET_SEARCH_ALL a locked item could go unlisted and pass for an absent one.
    GList* const found = secret_service_search_sync(service_.get(), &kSchema, attributes_.get(),
                                                    SECRET_SEARCH_ALL, cancel_.get(), error.out());
    ItemList items;
    for (GList* each = found; each != nullptr; each = each->next) {
      items.emplace_back(static_cast<SecretItem*>(each->data));
    }
    g_list_free(found);
    if (error) return kUnavailable;
    for (const auto& item : items) {
      if (secret_item_get_locked(item.get())) return kUnavailable;
    }
    // Some services list nothing at all from a locked collection.
    if (items.empty() && !default_collection_is_open()) return kUnavailable;
    return items;
  }

  KeychainResult<std::string> secret_of(SecretItem* item) {
    if (!secret_item_load_secret_sync(item, cancel_.get(), nullptr)) return kUnavailable;
    const ValuePtr value(secret_item_get_secret(item));
    if (!value) return kUnavailable;
    gsize size = 0;
    const char* const bytes = secret_value_get(value.get(), &size);
    return std::string(bytes, size);
  }

  KeychainResult<void> create(SecretValue* value) {
    const std::string label = "Vemlar (" + account_ + ")";
    return done(secret_service_store_sync(service_.get(), &kSchema, attributes_.get(),
                                          SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          cancel_.get(), nullptr));
  }

  KeychainResult<void> replace(SecretItem* item, SecretValue* value) {
    VEMLAR_TRY(secret_of(item));
    return done(secret_item_set_secret_sync(item, value, cancel_.get(), nullptr));
  }

  KeychainResult<void> remove(SecretItem* item) {
    return done(secret_item_delete_sync(item, cancel_.get(), nullptr));
  }

 private:
  static KeychainResult<void> done(bool succeeded) {
    if (!succeeded) return kUnavailable;
    return {};
  }

  // Also true when there is none yet; the service makes it for the first item.
  bool default_collection_is_open() {
    GErrorSlot error;
    const GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, cancel_.get(), error.out()));
    return !error && (!collection || !secret_collection_get_locked(collection.get()));
  }

  const std::string account_;
  const CPtr<GHashTable, g_hash_table_unref> attributes_;
  const std::shared_ptr<GCancellable> cancel_;
  const core::Clock::AlarmId deadline_;
  const GObjectPtr<SecretService> service_;
};

}  // namespace

KeychainResult<std::optional<std::string>> SecretServiceKeychain::read(std::string_view account) {
  Visit visit(account, patience_);
  const auto items = visit.find();
  if (!items) return kUnavailable;
  if (items->empty()) return std::nullopt;
  return visit.secret_of(items->front().get());
}

KeychainResult<void> SecretServiceKeychain::write(std::string_view account, std::string_view secret,
                                                  SecretKind kind) {
  Visit visit(account, patience_);
  const auto items = visit.find();
  if (!items) return kUnavailable;
  const ValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                       kind == SecretKind::Text ? "text/plain" : "application/octet-stream"));
  if (items->empty()) return visit.create(value.get());
  // In place, so that an item kept in another collection does not live on with the old value.
  for (const auto& item : *items) VEMLAR_TRY(visit.replace(item.get(), value.get()));
  return {};
}

KeychainResult<void> SecretServiceKeychain::remove(std::string_view account) {
  Visit visit(account, patience_);
  const auto items = visit.find();
  if (!items) return kUnavailable;
  for (const auto& item : *items) VEMLAR_TRY(visit.remove(item.get()));
  return {};
}

}  // namespace vemlar::platform
