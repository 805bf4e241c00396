// DURedEzo_VAPIXClient.cpp
// Click centering: the D-Bus credential lookup and the VAPIX request.
#include "DURedEzo_VAPIXClient.h"

#include <cstdio>
#include <memory>

#include <gio/gio.h>

#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngEnv.h"
#include "DURedEzo_UserContext.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The four names below together address one D-Bus method, and CallGetCredentials passes them side
// by side, so they have to change as a set.
const char* const DBUS_SERVICE = "com.axis.HTTPConf1";
const char* const DBUS_OBJECT = "/com/axis/HTTPConf1/VAPIXServiceAccounts1";
const char* const DBUS_INTERFACE = "com.axis.HTTPConf1.VAPIXServiceAccounts1";
const char* const DBUS_METHOD = "GetCredentials";

// unique_ptr runs its deleter only for a non-null pointer, so the unref below is not reached after
// a failed call.
struct GObjectUnref {
    void operator()(gpointer p_object) const { g_object_unref(p_object); }
};
// A GVariant is not a GObject and has its own reference count, hence a second deleter.
struct GVariantUnref {
    void operator()(GVariant* p_variant) const { g_variant_unref(p_variant); }
};
using GDBusConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Logs "<cp_what>: <the error's message>" at level 2 (as a line of cp_function), frees the
// error, throws.
[[noreturn]] void ThrowVAPIX(const char* cp_function, const char* cp_what, GError*& rp_error)
{
    // The text is copied out before the error is freed, because the message belongs to the error.
    // Anything beyond 511 characters is cut.
    char v_message[512];
    std::snprintf(v_message, sizeof(v_message), "%s: %s", cp_what,
                  (rp_error != nullptr && rp_error->message != nullptr) ? rp_error->message : "Unknown error");
    g_clear_error(&rp_error);
    WriteLog(LOG_LV_ERROR, __FILE__, cp_function, __LINE__, "%s", v_message);
    throw VAPIXException(v_message);
}

GDBusConnectionPtr ConnectSystemBus()
{
    GError* p_error = nullptr;
    // GIO hands out one shared system bus connection together with a reference for the caller; the
    // smart pointer gives back that reference.
    GDBusConnectionPtr p_bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &p_error));
    if (!p_bus) {
        ThrowVAPIX("GIODBusConnection", "Error connecting to D-Bus", p_error);
    }
    // A bus that goes away later must not end the client.
    g_dbus_connection_set_exit_on_close(p_bus.get(), FALSE);
    return p_bus;
}

std::string CallGetCredentials(GDBusConnection* p_bus, const FixedString& cr_user, int32_t v_timeout_ms)
{
    GError* p_error = nullptr;
    const char* cp_user = cr_user.GetString();
    // A D-Bus string must be valid UTF-8, and g_variant_new relies on the caller for that, so the
    // name is checked first.
    if (!g_utf8_validate(cp_user, -1, nullptr)) {
        // The error is built by hand so that this refusal takes the same path as a failed call;
        // ThrowVAPIX frees it.
        GError* p_invalid = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "the account name is not UTF-8");
        ThrowVAPIX("GIOVAPIXCredentials", "Error invoking D-Bus method", p_invalid);
    }
    // The reply type is checked by GIO: anything but one string is an error of the call.
    GVariantPtr p_reply(g_dbus_connection_call_sync(p_bus, DBUS_SERVICE, DBUS_OBJECT, DBUS_INTERFACE, DBUS_METHOD,
                                                    g_variant_new("(s)", cp_user), G_VARIANT_TYPE("(s)"),
                                                    G_DBUS_CALL_FLAGS_NONE, v_timeout_ms, nullptr, &p_error));
    if (!p_reply) {
        ThrowVAPIX("GIOVAPIXCredentials", "Error invoking D-Bus method", p_error);
    }
    const gchar* cp_text = nullptr;
    // The "&s" format lends a pointer into the reply instead of a copy. It is valid only while
    // p_reply lives, so the return copies the text.
    g_variant_get(p_reply.get(), "(&s)", &cp_text);
    return std::string(cp_text != nullptr ? cp_text : "");
}

// The reply check of click centering; the context is a CppUserContext_SingleData<bool>.
void ClickCenteringReply(const HttpResponse& cr_response, void* p_context)
{
    // The cast is unchecked: whoever registers this callback must pass exactly this context type,
    // as VAPIXClickCentering does.
    auto* p_result = static_cast<CppUserContext_SingleData<bool>*>(p_context);
    const int64_t v_status = cr_response.GetResponseCode();
    if (v_status == 200 || v_status == 204) {
        p_result->mv_data = true;
        return;
    }
    p_result->mv_data = false;
    const std::string v_code(cr_response.GetResponseCodeText().GetString(),
                             cr_response.GetResponseCodeText().GetLength());
    const std::string v_reason(cr_response.GetReasonPhrase().GetString(), cr_response.GetReasonPhrase().GetLength());
    DUREDEZO_LOG(LOG_LV_ERROR, "[VAPIX] Error Response on 'Click Centering'. (%s, %s)", v_code.c_str(),
                 v_reason.c_str());
}

} // namespace

bool SplitVAPIXCredential(const std::string& cr_reply, std::string& r_user, std::string& r_password)
{
    // Only the first colon separates, so a password may contain colons: "svc:a:b" followed by CR
    // LF gives the user "svc" and the password "a:b".
    const std::size_t v_colon = cr_reply.find(':');
    if (v_colon == std::string::npos || v_colon == 0) {
        return false;
    }
    std::size_t v_end = cr_reply.size();
    // The lower bound keeps the trimming from passing the colon. For "svc:" plus CR LF, v_end
    // stops at 4, which is v_colon + 1, and the empty password is refused below.
    while (v_end > v_colon + 1 && (cr_reply[v_end - 1] == '\r' || cr_reply[v_end - 1] == '\n')) {
        --v_end;
    }
    if (v_end <= v_colon + 1) {
        return false;
    }
    // The outputs are written only here, so a refused reply leaves the caller's strings as they
    // were.
    r_user = cr_reply.substr(0, v_colon);
    r_password = cr_reply.substr(v_colon + 1, v_end - v_colon - 1);
    return true;
}

GIOVAPIXCredentials::GIOVAPIXCredentials(const FixedString& cr_user, const VAPIXClientConfig& cr_config)
    : mv_user(cr_user), mv_config(cr_config)
{
    std::string v_reply;
    {
        // The inner block gives the bus reference back before the reply is parsed.
        GDBusConnectionPtr p_bus = ConnectSystemBus();
        v_reply = CallGetCredentials(p_bus.get(), mv_user, mv_config.dbus_timeout_ms);
    }
    std::string v_name;
    std::string v_password;
    if (!SplitVAPIXCredential(v_reply, v_name, v_password)) {
        char v_message[128];
        std::snprintf(v_message, sizeof(v_message), "Error parsing credential string '***' (length %zu)",
                      v_reply.size());
        DUREDEZO_LOG(LOG_LV_ERROR, "%s", v_message);
        throw VAPIXException(v_message);
    }
    // The pair is joined again from its parts so that the trailing CR and LF are gone; the user
    // part holds no colon, so the first colon still separates.
    const std::string v_credential = v_name + ":" + v_password;
    mv_credential = FixedString(v_credential.c_str(), static_cast<uint32_t>(v_credential.size()));
}

void GIOVAPIXCredentials::VAPIXGetRequest(const FixedString& cr_path, const HttpParamMap& cr_params,
                                          EasyCURL::ResponseCallback p_callback, void* p_context)
{
    EasyCURL v_curl{FixedString("")};
    int64_t v_port = 0;
    GetEnvInteger("VANTREL_CAMERA_PORTNUM", v_port);
    // The slash is added here, so cr_path comes without a leading one.
    const std::string v_address =
        mv_config.vapix_address + ":" + std::to_string(v_port) + "/" + std::string(cr_path.GetString(), cr_path.GetLength());
    v_curl.SetOption(CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    v_curl.SetOption(CURLOPT_USERPWD, mv_credential.GetString());
    // The options have to be set before the send below, which performs the transfer with them.
    v_curl.SetConnectTimeoutMs(mv_config.connect_timeout_ms);
    const FixedString v_none;
    v_curl.SendGetPostRequestMs(p_callback, p_context, false, false,
                                StringAdaptor(v_address.c_str(), static_cast<uint32_t>(v_address.size())), nullptr,
                                cr_params, HttpHeaderFieldMap(), v_none, v_none, v_none, mv_config.total_timeout_ms);
}

bool VAPIXClickCentering(const FixedString& cr_user, uint32_t v_x, uint32_t v_y, uint32_t v_width,
                         uint32_t v_height, const VAPIXClientConfig& cr_config)
{
    GIOVAPIXCredentials v_credentials(cr_user, cr_config);
    char v_path[1024];
    // The inner cast keeps the low 16 bits, so 65546 becomes 10; the outer one gives %d the int it
    // expects. A click at 960,540 in a 1920 x 1080 picture yields
    // "center=960,540&imagewidth=1920&imageheight=1080". The query is already part of the path, so
    // the parameter map stays empty.
    std::snprintf(v_path, sizeof(v_path), "axis-cgi/com/ptz.cgi?center=%d,%d&imagewidth=%d&imageheight=%d",
                  static_cast<int>(static_cast<uint16_t>(v_x)), static_cast<int>(static_cast<uint16_t>(v_y)),
                  static_cast<int>(static_cast<uint16_t>(v_width)), static_cast<int>(static_cast<uint16_t>(v_height)));
    // The result starts as false and only ClickCenteringReply can turn it true. It lives on this
    // stack frame, so the callback must not run after the request returns.
    CppUserContext_SingleData<bool> v_result(false);
    v_credentials.VAPIXGetRequest(FixedString(v_path), HttpParamMap(), &ClickCenteringReply, &v_result);
    return v_result.mv_data;
}

} // namespace DURedEzo_RazirOvEVud
