// bench_onvif_ops.cpp
// One PTZ move round trip against the fake camera (handler and normalised-coordinate
// forms), and the parse of one notification: a small one and one of about 4 KB, as the
// listener receives them in bursts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_PTZ_ConvDriver.h"
#include "OnvifHandler.h"
// The peer starter of the tests, compiled into this program only.
#include "support/PeerProcess.h"

using namespace ONVIFCommunicationLib;

namespace {

// Each item appends 56 characters when its index has one digit and 58 when it has two, so 58 items
// make 10 * 56 + 48 * 58 = 3344 characters of data inside a fixed envelope. With 0 items the Data
// element is left empty.
std::string Notification(int v_items)
{
    std::string v_data;
    for (int v_index = 0; v_index < v_items; ++v_index) {
        v_data += "<tt:SimpleItem Name=\"Item" + std::to_string(v_index) + "\" Value=\"value-" + std::to_string(v_index) +
                  "-0123456789\"/>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>"
           "<wsnt:Notify><wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
           "ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message "
           "UtcTime=\"2024-05-01T12:00:30Z\" PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"Source\" "
           "Value=\"VideoSource_1\"/></tt:Source><tt:Data>" +
           v_data + "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage></wsnt:Notify></s:Body></s:Envelope>";
}

void BM_ParseNotify(benchmark::State& r_state)
{
    DURedEzo_RazirOvEVud::LogThreshold.store(4);
    // Built once before the loop, so only the parsing is timed. The range value is the Arg of the
    // registration, 1 or 58 items.
    const std::string v_text = Notification(static_cast<int>(r_state.range(0)));
    for (auto _ : r_state) {
        // A new message for each pass keeps one parse from seeing the values of the last; making
        // and destroying it is part of the measured time.
        EventMessage v_message;
        // Any result but 1 ends the run. SkipWithError does not leave the loop by itself, so the
        // break is needed.
        if (OnvifClient::ParseNotifyData(v_text, v_message) != 1) {
            r_state.SkipWithError("not parsed");
            break;
        }
        benchmark::DoNotOptimize(v_message);
    }
    r_state.counters["bytes"] = static_cast<double>(v_text.size());
    r_state.SetBytesProcessed(static_cast<int64_t>(r_state.iterations()) * static_cast<int64_t>(v_text.size()));
}
BENCHMARK(BM_ParseNotify)->Arg(1)->Arg(58)->Unit(benchmark::kMicrosecond);

// A handler initialised against the fake camera for the round trips.
class CameraSession
{
public:
    // Handler() may be used only after this returned true: on an early failure mp_handler is still
    // null. A failed Init leaves the worker running, and the destructor stops it.
    bool Start()
    {
        DURedEzo_RazirOvEVud::LogThreshold.store(4);
        if (!mv_peer.StartPython("fake_camera.py", {}, 20000) || mv_peer.Port() <= 0) {
            return false;
        }
        mp_worker = std::make_shared<DURedEzo_RazirOvEVud::HttpCommToCameraThread>();
        mp_worker->StartThread(true);
        // The handler owns the client and the client owns the sender, while the session keeps its
        // own pointer to the worker in order to stop it later.
        mp_handler = std::make_shared<OnvifHandler>(std::make_unique<OnvifClient>(std::make_unique<HttpSender>(mp_worker)));
        return mp_handler->Init("127.0.0.1", mv_peer.Port(), "admin", "camera-pass", "ruziZEZ", "127.0.0.1", 1818) == ESuccess;
    }
    // The session gives up its handler before it stops the worker that the handler sends through.
    // The worker is null when the camera did not start.
    ~CameraSession()
    {
        mp_handler.reset();
        if (mp_worker) {
            mp_worker->StopWorker(10000);
        }
    }
    OnvifHandler& Handler() { return *mp_handler; }
    // The PTZ object keeps the handler it is made with alive.
    std::shared_ptr<OnvifHandler> HandlerPtr() const { return mp_handler; }

private:
    // Declared first and so destroyed last: the camera is still there while the destructor body
    // stops the worker.
    testsupport::PeerProcess mv_peer;
    std::shared_ptr<DURedEzo_RazirOvEVud::HttpCommToCameraThread> mp_worker;
    std::shared_ptr<OnvifHandler> mp_handler;
};

void BM_AbsoluteMoveRoundTrip(benchmark::State& r_state)
{
    CameraSession v_session;
    if (!v_session.Start()) {
        r_state.SkipWithError("fake camera did not start or Init failed (run from the project root)");
        return;
    }
    int v_turn = 0;
    for (auto _ : r_state) {
        PtzPosition v_position;
        // The pan target alternates, 0.5 on turn 0 and -0.5 on turn 1, so no move asks for the
        // position of the one before.
        v_position.mv_PanTiltX = (v_turn % 2 == 0) ? 0.5F : -0.5F;
        v_position.mv_PanTiltY = 0.25F;
        v_position.mv_ZoomX = 0.1F;
        ++v_turn;
        if (v_session.Handler().PtzAbsoluteMove(v_position) != ESuccess) {
            r_state.SkipWithError("move failed");
            break;
        }
    }
}
BENCHMARK(BM_AbsoluteMoveRoundTrip)->Unit(benchmark::kMillisecond);

void BM_NormalisedMoveRoundTrip(benchmark::State& r_state)
{
    CameraSession v_session;
    if (!v_session.Start()) {
        r_state.SkipWithError("fake camera did not start or Init failed (run from the project root)");
        return;
    }
    // Declared after the session, so it is destroyed first and its hold on the handler ends before
    // the worker is stopped.
    DURedEzo_RazirOvEVud::PTZ v_ptz(v_session.HandlerPtr(), nullptr, nullptr);
    // Done once ahead of the loop, so the moves are timed without it.
    if (!v_ptz.PTZUpdateRange()) {
        r_state.SkipWithError("no generic ranges");
        return;
    }
    int v_turn = 0;
    for (auto _ : r_state) {
        // The same numbers as in BM_AbsoluteMoveRoundTrip, here given as rates, so the two results
        // can be set side by side.
        DURedEzo_RazirOvEVud::PtzRatePosition v_rate{(v_turn++ % 2 == 0) ? 0.5F : -0.5F, 0.25F, 0.1F};
        if (v_ptz.PTZAbsoluteMoveRate(v_rate) != ESuccess) {
            r_state.SkipWithError("move failed");
            break;
        }
    }
}
BENCHMARK(BM_NormalisedMoveRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
