// bench_onvif_soap.cpp
// Cost of one ONVIF request's text (envelope with a fresh WS-Security header) and of
// reading one GetProfiles reply with three profiles, against one loopback exchange with
// the fake camera through the camera HTTP worker.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"
#include "OnvifClient.h"
#include "SoapUtil.h"
// The peer starter of the tests, compiled into this program only.
#include "support/PeerProcess.h"

using namespace ONVIFCommunicationLib;

namespace {

// The loopback benchmark passes the same two strings to its client, so the header built alone and
// the one in the exchange use equal credentials.
const OnvifCredentials CREDENTIALS{"admin", "camera-pass"};

// The three profiles differ only in their token, p-1 to p-3. Attributes are in single quotes,
// which XML allows and which need no escaping in the literals.
std::string ThreeProfilesReply()
{
    std::string v_profiles;
    for (const char* cp_token : {"p-1", "p-2", "p-3"}) {
        // The first literal is made a std::string because two character pointers cannot be joined
        // with +.
        v_profiles += std::string("<trt:Profiles token='") + cp_token +
                      "' fixed='false'><tt:Name>n</tt:Name><tt:VideoSourceConfiguration token='vsc'>"
                      "<tt:Name>vs</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>s</tt:SourceToken>"
                      "<tt:Bounds x='0' y='0' width='1920' height='1080'/></tt:VideoSourceConfiguration>"
                      "<tt:VideoEncoderConfiguration token='venc'><tt:Name>v</tt:Name><tt:UseCount>1</tt:UseCount>"
                      "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080"
                      "</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>30"
                      "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096"
                      "</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>32</tt:GovLength><tt:H264Profile>"
                      "Main</tt:H264Profile></tt:H264><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>"
                      "<tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>5</tt:TTL>"
                      "<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
                      "</tt:VideoEncoderConfiguration><tt:PTZConfiguration token='ptz'><tt:Name>p</tt:Name>"
                      "<tt:UseCount>1</tt:UseCount><tt:NodeToken>node</tt:NodeToken></tt:PTZConfiguration>"
                      "</trt:Profiles>";
    }
    return "<?xml version='1.0' encoding='UTF-8'?><env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope' "
           "xmlns:tt='http://www.onvif.org/ver10/schema' xmlns:trt='http://www.onvif.org/ver10/media/wsdl'><env:Body>"
           "<trt:GetProfilesResponse>" +
           v_profiles + "</trt:GetProfilesResponse></env:Body></env:Envelope>";
}

void BM_BuildGetProfilesRequest(benchmark::State& r_state)
{
    DURedEzo_RazirOvEVud::LogThreshold.store(4);
    for (auto _ : r_state) {
        // The string starts empty in each pass, so no pass profits from memory reserved by an
        // earlier one and the allocation is counted.
        std::string v_text;
        SoapUtil::GetRequestPayload(EnvelopeContext{}, "GetProfiles", NsTrt, EmptyType{}, CREDENTIALS, v_text);
        benchmark::DoNotOptimize(v_text);
    }
}
BENCHMARK(BM_BuildGetProfilesRequest);

// Times the security header alone. Set against BM_BuildGetProfilesRequest, it shows how much of a
// request's cost the header takes.
void BM_BuildSecurityHeader(benchmark::State& r_state)
{
    for (auto _ : r_state) {
        zeep::xml::element v_header = SoapUtil::BuildSecurityHeader(CREDENTIALS);
        benchmark::DoNotOptimize(v_header);
    }
}
BENCHMARK(BM_BuildSecurityHeader);

void BM_ParseGetProfilesReplyThreeProfiles(benchmark::State& r_state)
{
    // The reply is put together once, outside the timed loop.
    const std::string v_reply = ThreeProfilesReply();
    for (auto _ : r_state) {
        GetProfilesResponseDt v_profiles;
        // The count is looked at only after a successful parse. It catches a reply that is
        // accepted but comes out with profiles lost or doubled, which would make the timing
        // meaningless.
        if (!SoapUtil::ParseResponsePayload("GetProfilesResponse", v_reply, v_profiles) ||
            v_profiles.mv_Profiles.size() != 3) {
            r_state.SkipWithError("reply not read");
            break;
        }
        benchmark::DoNotOptimize(v_profiles);
    }
}
BENCHMARK(BM_ParseGetProfilesReplyThreeProfiles);

// One whole GetProfiles exchange with the fake camera on loopback (its schema validation
// of each request is part of the camera's answer time).
void BM_LoopbackExchangeGetProfiles(benchmark::State& r_state)
{
    DURedEzo_RazirOvEVud::LogThreshold.store(4);
    testsupport::PeerProcess v_peer;
    // The port is asked for only once the peer has started. This early return comes before the
    // worker exists, so there is no thread to stop.
    if (!v_peer.StartPython("fake_camera.py", {}, 20000) || v_peer.Port() <= 0) {
        r_state.SkipWithError("fake camera did not start (run from the project root)");
        return;
    }
    // The worker is shared: the client's sender gets it, and this function keeps its own pointer
    // for the stop at the end. The peer is declared before both and so outlives them.
    auto p_worker = std::make_shared<DURedEzo_RazirOvEVud::HttpCommToCameraThread>();
    p_worker->StartThread(true);
    OnvifClient v_client(std::make_unique<HttpSender>(p_worker));
    v_client.SetCredentials("admin", "camera-pass");
    // The port is known only while the peer runs, so the address is formed here, before the first
    // request.
    v_client.SetServiceAddress(PortMedia, "http://127.0.0.1:" + std::to_string(v_peer.Port()) + "/onvif/services");
    for (auto _ : r_state) {
        GetProfilesResponseDt v_profiles;
        // The client, its worker and the camera are reused by all passes, so their start is not
        // timed; only the reply object is new each time.
        if (v_client.OnvifRequestInvoke(SoapOperation::GetProfiles, EmptyType{}, v_profiles) != ESuccess) {
            r_state.SkipWithError(v_client.GetLastErrMsg().c_str());
            break;
        }
        // Inside the loop, so its cost counts towards each exchange. A failed exchange leaves the
        // loop before this, after its error text was read.
        v_client.ClearSoapMessages();
    }
    // Also reached when an exchange failed, since the break leaves only the loop. The worker is
    // stopped while the client and the camera still exist.
    p_worker->StopWorker(10000);
}
BENCHMARK(BM_LoopbackExchangeGetProfiles)->Unit(benchmark::kMicrosecond);

} // namespace

// Defines main, so this benchmark has to be linked as a program of its own, apart from the others.
BENCHMARK_MAIN();
