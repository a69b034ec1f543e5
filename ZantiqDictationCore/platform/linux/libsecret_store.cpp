/*
 * Stores, reads and removes byte blobs in the freedesktop Secret Service through libsecret's
 * synchronous calls, keyed by access group and account under one schema. Each operation fetches
 * the service with an open session, builds an owned attribute table and makes a single call. It
 * then turns any GError into a SecretStore::Status through statusFrom, which also frees the error.
 * SecretStore::system hands out one process-wide store on the default collection.
 */
#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

namespace zd {

namespace {

const SecretSchema* schema() {
    // Built once. The zero-initialised schema leaves the unused attribute slots empty, and
    // libsecret takes the first nameless slot as the end of the list.
    static const SecretSchema s = [] {
        SecretSchema schema{};
        schema.name = LibsecretStore::kSchemaName;
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &s;
}

// Owns its table, whose destroy functions free the duplicated keys and values. The destructor
// releases the table on every return path of the calls below.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& group, const std::string& account)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table, g_strdup("access_group"), g_strdup(group.c_str()));
        g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// Maps a GLib error to a status code and keeps the service's own message.
SecretStore::Status statusFrom(GError* error) {
    // Takes ownership of `error` and frees it, so callers must not touch it afterwards. A null
    // error yields internalError with an empty message. Any error outside the listed cases also
    // stays internalError, keeping the service's message.
    SecretStore::Status status{SecretStore::internalError, error && error->message ? error->message : ""};
    if (error) {
        if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
            status.code = SecretStore::interactionNotAllowed;
        } else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
            status.code = SecretStore::itemNotFound;
        } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
            status.code = SecretStore::notAvailable;
        }
        g_error_free(error);
    }
    return status;
}

SecretService* service(GError** error) {
    // Opening a session is what lets secret values be sent and received. The caller owns the
    // returned reference and unrefs it.
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
}

}  // namespace

// Uses libsecret's alias for the user's default collection.
LibsecretStore::LibsecretStore() : collection_(SECRET_COLLECTION_DEFAULT) {}
LibsecretStore::LibsecretStore(std::string collection) : collection_(std::move(collection)) {}

std::shared_ptr<SecretStore> SecretStore::system() {
    static const std::shared_ptr<SecretStore> store = std::make_shared<LibsecretStore>();
    return store;
}

SecretStore::Status LibsecretStore::store(const std::string& accessGroup, const std::string& account, const Bytes& data) {
    GError* error = nullptr;
    SecretService* svc = service(&error);
    if (!svc) return statusFrom(error);
    Attributes attributes(accessGroup, account);
    // The length is passed explicitly, so binary data with zero bytes is kept whole.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), static_cast<gssize>(data.size()),
                                          "application/octet-stream");
    std::string label = "Zantiq Dictation: " + account;
    // The Secret Service replaces an item whose attributes match, in one call.
    gboolean ok = secret_service_store_sync(svc, schema(), attributes.table, collection_.c_str(), label.c_str(), value,
                                            nullptr, &error);
    secret_value_unref(value);
    g_object_unref(svc);
    if (!ok) {
        auto status = statusFrom(error);
        if (status.code == itemNotFound) status.code = internalError;  // a missing collection is no missing item
        return status;
    }
    return {};
}

SecretStore::Status LibsecretStore::lookup(const std::string& accessGroup, const std::string& account, Bytes& out) {
    GError* error = nullptr;
    SecretService* svc = service(&error);
    if (!svc) return statusFrom(error);
    Attributes attributes(accessGroup, account);
    // The error is checked first. A null value with no error means nothing matched, which is
    // reported as itemNotFound with an empty message.
    SecretValue* value = secret_service_lookup_sync(svc, schema(), attributes.table, nullptr, &error);
    g_object_unref(svc);
    if (error) return statusFrom(error);
    if (!value) return {itemNotFound, ""};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to `value`, so they are copied into `out` before the value is released.
    out.assign(reinterpret_cast<const std::uint8_t*>(bytes), reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return {};
}

SecretStore::Status LibsecretStore::remove(const std::string& accessGroup, const std::string& account) {
    GError* error = nullptr;
    SecretService* svc = service(&error);
    if (!svc) return statusFrom(error);
    Attributes attributes(accessGroup, account);
    // A false result with no error means no item matched the attributes, which is reported as
    // itemNotFound.
    gboolean removed = secret_service_clear_sync(svc, schema(), attributes.table, nullptr, &error);
    g_object_unref(svc);
    if (error) return statusFrom(error);
    if (!removed) return {itemNotFound, ""};
    return {};
}

}  // namespace zd
