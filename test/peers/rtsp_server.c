/* rtsp_server.c
 * Test peer: the camera's RTSP stream. Serves a live H.264 picture (x264enc, baseline
 * profile, one key frame per second) and, with --audio, AAC audio, on a loopback address,
 * with optional Basic or Digest credentials. Prints "READY <port>" once it listens and
 * exits by itself after --seconds (0: never) or on SIGTERM or SIGINT.
 *
 *   rtsp_server [--address 127.0.0.1] [--port 0] [--path /cam] [--audio]
 *               [--user U --password P [--auth basic|digest]] [--seconds N]
 *               [--width 640 --height 360 --fps 25 --bitrate 1000]
 *
 * Port 0 takes a free port. The user and password are given to the server as values,
 * never through a launch text, so they may hold any character.
 */
#include <getopt.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

typedef struct {
    const char* address;
    int port;
    const char* path;
    int audio;
    const char* user;
    const char* password;
    const char* auth;
    int seconds;
    int width;
    int height;
    int fps;
    int bitrate_kbit;
} Options;

static gboolean on_quit(gpointer data)
{
    g_main_loop_quit((GMainLoop*)data);
    return G_SOURCE_REMOVE;
}

static int parse_options(int argc, char** argv, Options* options)
{
    static const struct option long_options[] = {
        {"address", required_argument, NULL, 'a'}, {"port", required_argument, NULL, 'p'},
        {"path", required_argument, NULL, 'P'},    {"audio", no_argument, NULL, 'A'},
        {"user", required_argument, NULL, 'u'},    {"password", required_argument, NULL, 'w'},
        {"auth", required_argument, NULL, 'm'},    {"seconds", required_argument, NULL, 's'},
        {"width", required_argument, NULL, 'W'},   {"height", required_argument, NULL, 'H'},
        {"fps", required_argument, NULL, 'f'},     {"bitrate", required_argument, NULL, 'b'},
        {NULL, 0, NULL, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", long_options, NULL)) != -1) {
        switch (c) {
        case 'a': options->address = optarg; break;
        case 'p': options->port = atoi(optarg); break;
        case 'P': options->path = optarg; break;
        case 'A': options->audio = 1; break;
        case 'u': options->user = optarg; break;
        case 'w': options->password = optarg; break;
        case 'm': options->auth = optarg; break;
        case 's': options->seconds = atoi(optarg); break;
        case 'W': options->width = atoi(optarg); break;
        case 'H': options->height = atoi(optarg); break;
        case 'f': options->fps = atoi(optarg); break;
        case 'b': options->bitrate_kbit = atoi(optarg); break;
        default: return -1;
        }
    }
    if (options->path[0] != '/' || options->fps <= 0 || options->width <= 0 || options->height <= 0) {
        return -1;
    }
    return 0;
}

static gchar* make_launch(const Options* options)
{
    gchar* video = g_strdup_printf(
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=%d,height=%d,framerate=%d/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=%d "
        "! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=1",
        options->width, options->height, options->fps, options->fps, options->bitrate_kbit);
    const char* audio = options->audio ? " audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample "
                                         "! audio/x-raw,rate=48000,channels=1 ! voaacenc ! rtpmp4gpay name=pay1 pt=97"
                                       : "";
    gchar* launch = g_strdup_printf("( %s%s )", video, audio);
    g_free(video);
    return launch;
}

static void add_credentials(GstRTSPServer* server, GstRTSPMediaFactory* factory, const Options* options)
{
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "camera-user", NULL);
    if (options->auth != NULL && strcmp(options->auth, "digest") == 0) {
        gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
        gst_rtsp_auth_add_digest(auth, options->user, options->password, token);
    } else {
        gchar* basic = gst_rtsp_auth_make_basic(options->user, options->password);
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
    }
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
    gst_rtsp_media_factory_add_role(factory, "camera-user", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                    TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, NULL);
}

int main(int argc, char** argv)
{
    Options options = {"127.0.0.1", 0, "/cam", 0, NULL, NULL, "basic", 0, 640, 360, 25, 1000};
    gst_init(&argc, &argv);
    if (parse_options(argc, argv, &options) != 0) {
        fprintf(stderr, "rtsp_server: bad arguments\n");
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gchar* service = g_strdup_printf("%d", options.port);
    gst_rtsp_server_set_address(server, options.address);
    gst_rtsp_server_set_service(server, service);
    g_free(service);

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gchar* launch = make_launch(&options);
    gst_rtsp_media_factory_set_launch(factory, launch);
    g_free(launch);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    if (options.user != NULL) {
        add_credentials(server, factory, &options);
    }
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, options.path, factory);
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "rtsp_server: cannot listen on %s:%d\n", options.address, options.port);
        return 1;
    }
    g_unix_signal_add(SIGTERM, on_quit, loop);
    g_unix_signal_add(SIGINT, on_quit, loop);
    if (options.seconds > 0) {
        g_timeout_add_seconds((guint)options.seconds, on_quit, loop);
    }
    printf("READY %d\n", gst_rtsp_server_get_bound_port(server));
    fflush(stdout);
    g_main_loop_run(loop);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
