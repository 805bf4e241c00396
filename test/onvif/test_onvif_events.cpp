// test_onvif_events.cpp
// The event subscription against the fake camera (Subscribe, Renew, Unsubscribe by camera
// maker, a camera that restarts) and one notification posted by the camera end to end.
#include "OnvifHandler.h"

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/OnvifTestSupport.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;
using Journal = std::vector<std::string>;

namespace {

// Tests get their handler from Ready and then compare the camera's journal, as lines of action and
// path, with the requests they expect. The journal shows what arrived at the camera, while
// SentRequests shows the text the handler sent.
class OnvifEvents : public onviftest::CameraSuite
{
protected:
    // A handler of a camera of this maker, with its maker read.
    std::unique_ptr<OnvifHandler> Ready(const std::string& cr_maker, int v_notify_port = 1818)
    {
        // The maker has to be set before GetDevInfo asks for it, because the handler chooses the
        // form of Renew and Unsubscribe by the maker it has read.
        Camera().Scenario("{\"manufacturer\": " + onviftest::JsonString(cr_maker) + "}");
        std::unique_ptr<OnvifHandler> p_handler = Peer().NewHandler();
        EXPECT_EQ(ESuccess, p_handler->Init("127.0.0.1", Camera().Port(), "admin", "camera-pass", "ruziZEZ", "127.0.0.1",
                                            v_notify_port));
        DeviceInfo v_info;
        EXPECT_EQ(ESuccess, p_handler->GetDevInfo(v_info));
        // Drops the requests made while getting ready, so a test's journal begins with its own
        // first request.
        Camera().Reset();
        return p_handler;
    }
    // "action path" lines of the journal with the camera's base address cut.
    static Journal Paths() { return Camera().JournalWithPaths(); }
};

// One HTTP listener on a loopback port of its own that keeps the body of the first POST.
class NotifyListener
{
public:
    // Everything the thread uses is set up before the thread starts in the last statement. The
    // port is left at zero in the address, so the system picks a free one and getsockname reads it
    // back; parallel runs then do not collide on a fixed port.
    NotifyListener()
    {
        mv_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in v_address{};
        v_address.sin_family = AF_INET;
        v_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t v_length = sizeof(v_address);
        ::bind(mv_socket, reinterpret_cast<sockaddr*>(&v_address), sizeof(v_address));
        ::listen(mv_socket, 4);
        ::getsockname(mv_socket, reinterpret_cast<sockaddr*>(&v_address), &v_length);
        mv_port = ntohs(v_address.sin_port);
        mv_thread = std::thread([this] { serveOne(); });
    }
    ~NotifyListener()
    {
        // Joins the thread before the socket is closed, since serveOne may still be polling it.
        // Destroying a thread that is still joinable would end the program.
        Body();
        ::close(mv_socket);
    }
    int Port() const { return mv_port; }
    // Waits (bounded) for the listener's one request; its body.
    std::string Body()
    {
        // The join is what makes reading mv_body correct without a lock, as the thread writes it.
        // A second call, such as the destructor's after a test's own, finds nothing to join and
        // returns the stored body.
        if (mv_thread.joinable()) {
            mv_thread.join();
        }
        return mv_body;
    }

private:
    // Runs in the thread and handles one connection: reads until headers and announced length are
    // in, stores the body, then answers 200.
    void serveOne()
    {
        pollfd v_poll{mv_socket, POLLIN, 0};
        // Without a connection within ten seconds the thread ends with an empty body, so a
        // notification that does not come fails the test instead of hanging it.
        if (::poll(&v_poll, 1, 10000) != 1) {
            return;
        }
        const int v_client = ::accept(mv_socket, nullptr, nullptr);
        std::string v_request;
        char v_buffer[4096];
        size_t v_header_end = std::string::npos;
        size_t v_length = 0;
        pollfd v_read{v_client, POLLIN, 0};
        // A request may arrive in several pieces. Five seconds of silence, an error or a closed
        // connection ends the loop with what has come so far.
        while (::poll(&v_read, 1, 5000) == 1) {
            const ssize_t v_got = ::recv(v_client, v_buffer, sizeof(v_buffer), 0);
            if (v_got <= 0) {
                break;
            }
            v_request.append(v_buffer, static_cast<size_t>(v_got));
            // The assignment inside the condition looks for the blank line until it is found once;
            // the length is then read that one time.
            if (v_header_end == std::string::npos && (v_header_end = v_request.find("\r\n\r\n")) != std::string::npos) {
                const size_t v_field = v_request.find("Content-Length: ");
                // A missing field gives npos, which is not below v_header_end, so the length
                // counts as 0. The 16 is the length of the field name with its colon and blank,
                // and stoul stops at the carriage return.
                v_length = v_field < v_header_end ? std::stoul(v_request.substr(v_field + 16)) : 0;
            }
            // The 4 is the blank line's two line ends. With headers ending at 100 and a length of
            // 20, the request is complete at 124 bytes.
            if (v_header_end != std::string::npos && v_request.size() >= v_header_end + 4 + v_length) {
                break;
            }
        }
        if (v_header_end != std::string::npos) {
            mv_body = v_request.substr(v_header_end + 4);
        }
        // The answer follows the storing of the body. Its status is what the camera reports back
        // to the test that triggered the notification.
        const std::string v_reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(v_client, v_reply.data(), v_reply.size(), MSG_NOSIGNAL);
        ::close(v_client);
    }

    // The socket and port are written before the thread starts, and mv_body belongs to the thread
    // until Body has joined it.
    int mv_socket = -1;
    int mv_port = 0;
    std::thread mv_thread;
    std::string mv_body;
};

} // namespace

TEST_F(OnvifEvents, SubscribeNamesTheConsumerAndTheTerm)
{
    // The port given here must come back in the consumer address checked below.
    std::unique_ptr<OnvifHandler> p_handler = Ready("AXIS", 1818);
    ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60));
    const std::string v_sent = SentRequests(*p_handler);
    EXPECT_NE(std::string::npos, v_sent.find("<wsa:Address>http://127.0.0.1:1818/onvif/events</wsa:Address>"));
    // The term is passed in minutes: 60 becomes PT60M, and the renewal with 1 further down becomes
    // PT1M.
    EXPECT_NE(std::string::npos, v_sent.find("<wsnt:InitialTerminationTime>PT60M</wsnt:InitialTerminationTime>"));
    EXPECT_NE(std::string::npos, v_sent.find("<wsa:To xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">" +
                                             Camera().BaseUrl() + "/onvif/services</wsa:To>"));
    EXPECT_EQ(Journal{"Subscribe /onvif/services"}, Paths());
    ASSERT_EQ(ESuccess, p_handler->EventRenew(1));
    EXPECT_NE(std::string::npos, SentRequests(*p_handler).find("<wsnt:TerminationTime>PT1M</wsnt:TerminationTime>"));
    EXPECT_EQ(ESuccess, p_handler->GetEventProperties());
}

TEST_F(OnvifEvents, RenewAndUnsubscribeByMaker)
{
    struct Case {
        const char* mp_maker;
        bool mv_axis; // events service with the SubscriptionId header
    };
    // The three makers differ in how a subscription is named later: the first by an identifier in
    // the header, the others by the address the camera returned. The mixed-case maker belongs to
    // the second group, as the text is compared exactly.
    for (const Case& cr_case : {Case{"AXIS", true}, Case{"Axis", false}, Case{"", false}}) {
        SCOPED_TRACE(cr_case.mp_maker);
        std::unique_ptr<OnvifHandler> p_handler = Ready(cr_case.mp_maker);
        ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60));
        ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60)) << "the second one ends the first";
        ASSERT_EQ(ESuccess, p_handler->EventRenew(60));
        EXPECT_EQ(cr_case.mv_axis, SentRequests(*p_handler).find("<dom0:SubscriptionId") != std::string::npos);
        // The fake camera numbers its subscriptions, so the second Subscribe creates number 2.
        // Where the header carries the number the path stays that of the service, and otherwise
        // the number is part of the path.
        const std::string v_old = cr_case.mv_axis ? "/onvif/services" : "/onvif/subscription/1";
        const std::string v_new = cr_case.mv_axis ? "/onvif/services" : "/onvif/subscription/2";
        // The old subscription is ended after the new one has been made, and the Renew goes to the
        // new one.
        EXPECT_EQ((Journal{"Subscribe /onvif/services", "Subscribe /onvif/services", "Unsubscribe " + v_old, "Renew " + v_new}),
                  Paths());
        if (cr_case.mv_axis) {
            // The identifier of the ended subscription is looked for in what the camera received,
            // as it belongs to the Unsubscribe; the handler's last operation is the Renew, which
            // carries the new one.
            EXPECT_NE(std::string::npos, Camera().Requests().find(">1</dom0:SubscriptionId>")) << "the old id";
            EXPECT_NE(std::string::npos, SentRequests(*p_handler).find(">2</dom0:SubscriptionId>")) << "the new id";
        }
        // An Unsubscribe the camera refuses still forgets the subscription.
        Camera().Control(R"({"action": "Unsubscribe", "status": 500, "body": "no", "times": 1})");
        EXPECT_EQ(EFailure, p_handler->EventUnsubscribe());
        // Empties the journal, so that the last branch can tell that the Renew did not reach the
        // camera.
        Camera().Reset();
        // With the subscription forgotten, the header form still has the service address and sends
        // an empty identifier, which the camera refuses. The address form has nowhere to send to
        // and fails before sending.
        const OnvifResult v_renew = p_handler->EventRenew(60);
        if (cr_case.mv_axis) {
            EXPECT_NE(ESuccess, v_renew);
            EXPECT_NE(std::string::npos, SentRequests(*p_handler).find("\"></dom0:SubscriptionId>")) << "no id left";
        } else {
            EXPECT_EQ(EFailureNoRetry, v_renew);
            EXPECT_EQ("There is no address to send the Renew request to", LastError(*p_handler));
            EXPECT_TRUE(Paths().empty()) << "nothing sent without an address";
        }
    }
}

TEST_F(OnvifEvents, WithoutSubscriptionNothingIsSent)
{
    std::unique_ptr<OnvifHandler> p_handler = Ready("i-PRO");
    EXPECT_EQ(EFailureNoRetry, p_handler->EventRenew(60));
    EXPECT_EQ("There is no address to send the Renew request to", LastError(*p_handler));
    EXPECT_EQ(EFailureNoRetry, p_handler->EventUnsubscribe());
    EXPECT_EQ("There is no address to send the Unsubscribe request to", LastError(*p_handler));
    EXPECT_TRUE(Paths().empty());
    // A request refused for want of an address leaves no entry in the message list either.
    SoapMessageLog v_messages;
    p_handler->GetLastSoapMsg(v_messages);
    EXPECT_TRUE(v_messages.empty());
}

TEST_F(OnvifEvents, CameraThatRestarted)
{
    std::unique_ptr<OnvifHandler> p_handler = Ready("Axis");
    ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60));
    std::string v_reply;
    // The restart makes the camera forget its subscriptions, while the handler still holds the
    // address of the first one.
    ASSERT_EQ(200, onviftest::HttpExchange("POST", Camera().BaseUrl() + "/_reboot", "{}", v_reply));
    EXPECT_EQ(EFailure, p_handler->EventRenew(60)) << "the camera no longer knows it";
    ASSERT_EQ(EFailure, p_handler->EventRenew(60)) << "the address is kept: the same request again";
    testsupport::LogCapture v_log(6);
    // Clears the two failed Renew requests, so the journal below shows just the new Subscribe and
    // the attempt to end the old subscription.
    Camera().Reset();
    // Ending the old subscription fails here, as the camera has forgotten it. That is logged and
    // does not turn the new subscription into a failure.
    ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60));
    EXPECT_TRUE(v_log.Contains("Old subscription may be expired."));
    EXPECT_EQ((Journal{"Subscribe /onvif/services", "Unsubscribe /onvif/subscription/1"}), Paths());
    EXPECT_EQ(ESuccess, p_handler->EventRenew(60)) << "the new subscription is held";
}

TEST_F(OnvifEvents, SubscriptionAddressOnAnotherHostStaysWithTheCamera)
{
    std::unique_ptr<OnvifHandler> p_handler = Ready("Axis");
    // The camera now announces its subscription under another host but with its own port and path,
    // as a camera behind address translation might.
    Camera().Patch("{\"subscription_base\": \"http://192.0.2.20:" + std::to_string(Camera().Port()) + "\"}");
    testsupport::LogCapture v_log(6);
    ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60));
    EXPECT_TRUE(v_log.Contains("SubscriptionReference.Address : http://192.0.2.20:"));
    EXPECT_EQ(ESuccess, p_handler->EventRenew(60)) << LastError(*p_handler);
    // The Renew arrived at the fake camera under the announced path, so the path was kept and the
    // host replaced. The log check below confirms that the announced host was not used as a
    // target.
    EXPECT_EQ((Journal{"Subscribe /onvif/services", "Renew /onvif/subscription/1"}), Paths());
    EXPECT_EQ(0U, v_log.Count("URL : http://192.0.2.20"));
}

TEST_F(OnvifEvents, NotificationPostedByTheCamera)
{
    // Declared first because its port goes into the subscription, and the camera can only post to
    // a consumer that is already listening.
    NotifyListener v_listener;
    std::unique_ptr<OnvifHandler> p_handler = Ready("AXIS", v_listener.Port());
    ASSERT_EQ(ESuccess, p_handler->EventSubscribe(60));
    std::string v_reply;
    ASSERT_EQ(200, onviftest::HttpExchange("POST", Camera().BaseUrl() + "/_notify",
                                           R"({"topic": "tns1:VideoSource/MotionAlarm", "source": [["Source", "VideoSource_1"]],
                                               "data": [["State", "true"]], "operation": "Changed"})",
                                           v_reply));
    // The camera hands on the status it got from the listener, so this also shows that the post
    // was answered.
    EXPECT_EQ("{\"status\": 200}", v_reply);
    // Waits for the thread, after which the body can be read. It is parsed by the same handler
    // that made the subscription.
    const std::string v_body = v_listener.Body();
    EventMessage v_message;
    ASSERT_EQ(1, p_handler->ParseNotifyData(v_body, v_message)) << v_body;
    EXPECT_EQ("tns1:VideoSource/MotionAlarm", v_message.mv_Topic);
    EXPECT_EQ("Changed", v_message.mv_PropertyOperation);
    EXPECT_EQ((NameValueList{{"Source", "VideoSource_1"}}), v_message.mv_Source);
    EXPECT_EQ((NameValueList{{"State", "true"}}), v_message.mv_Data);
    // The posted event has source and data items but no key, and the missing part must come out as
    // an empty list.
    EXPECT_TRUE(v_message.mv_Key.empty());
}
