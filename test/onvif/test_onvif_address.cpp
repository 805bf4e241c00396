// test_onvif_address.cpp
// Addresses that the camera names are confined to the camera's own host.
#include "OnvifAddress.h"

#include <gtest/gtest.h>

using namespace ONVIFCommunicationLib;

// A foreign host is replaced by the camera's, while user info, path and query stay. The flag
// decides about the port only when the host changes: with the camera's own host, port 81 survives
// even though replacing is on.
TEST(OnvifAddress, ConfinementTable)
{
    struct Case {
        const char* mp_url;
        bool mv_replace_port;
        const char* mp_expected;
        bool mv_changed;
    };
    // Camera 127.0.0.1 on port 8080.
    const Case v_cases[] = {
        {"http://127.0.0.1:8080/onvif/services", true, "http://127.0.0.1:8080/onvif/services", false},
        {"http://127.0.0.1:81/onvif/services", true, "http://127.0.0.1:81/onvif/services", false},
        {"http://192.0.2.7/onvif/device_service", true, "http://127.0.0.1:8080/onvif/device_service", true},
        {"http://192.0.2.7:9000/onvif/services?x=1", true, "http://127.0.0.1:8080/onvif/services?x=1", true},
        {"http://192.0.2.7:9000/subscription/3", false, "http://127.0.0.1:9000/subscription/3", true},
        {"rtsp://user:pw@camera.example:554/media", false, "rtsp://user:pw@127.0.0.1:554/media", true},
        {"http://[2001:db8::1]:80/onvif", true, "http://127.0.0.1:8080/onvif", true},
        {"192.0.2.7/onvif", true, "http://127.0.0.1:8080/onvif", true},
        {"http://192.0.2.7", true, "http://127.0.0.1:8080", true},
        {"", true, "", false},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_url);
        // Starts as the opposite of the expected value, so the function has to write the flag in
        // both directions to pass.
        bool v_changed = !cr_case.mv_changed;
        EXPECT_EQ(cr_case.mp_expected, ConfineToCamera(cr_case.mp_url, "127.0.0.1", 8080, cr_case.mv_replace_port, v_changed));
        EXPECT_EQ(cr_case.mv_changed, v_changed);
    }
    bool v_changed = true;
    // The URL keeps its own spelling of the host, because a match leaves the text untouched.
    EXPECT_EQ("http://CAMERA.local/x", ConfineToCamera("http://CAMERA.local/x", "camera.LOCAL", 0, true, v_changed))
        << "host names compare without letter case";
    EXPECT_FALSE(v_changed);
    // A bare IPv6 address gains its brackets, and port 0 removes the old :81 instead of writing
    // ":0".
    EXPECT_EQ("http://[::1]/x", ConfineToCamera("http://192.0.2.7:81/x", "::1", 0, true, v_changed)) << "port 0: none";
}
