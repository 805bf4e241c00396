// test_httpcam_support.h
// Records what a camera request's callback received, for the worker tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"

namespace httpcamtest {

using namespace DURedEzo_RazirOvEVud;

// Every call of one request's callback, in order.
struct Outcome {
    // has_reply is false when the callback got no response object; code, body and headers then
    // keep their defaults and only error and thread tell something.
    struct Call {
        std::string error;
        bool has_reply = false;
        int64_t code = 0;
        std::string body;
        std::map<std::string, std::string> headers;
        int32_t thread = 0;
    };
    std::mutex mutex; // guards calls
    std::condition_variable changed;
    std::vector<Call> calls;
    std::string throw_on_success; // non-empty: the success call throws this message

    // Waits for at least v_count calls and returns false at the time-out. The predicate is checked
    // under the mutex, so calls recorded before the wait began count too.
    bool WaitCalls(size_t v_count, int v_timeout_ms)
    {
        std::unique_lock<std::mutex> v_lock(mutex);
        return changed.wait_for(v_lock, std::chrono::milliseconds(v_timeout_ms),
                                [&] { return calls.size() >= v_count; });
    }
    // Returns a copy, so a test can inspect it without the lock while further calls are being
    // added.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> v_lock(mutex);
        return calls;
    }
};

using OutcomeContext = CppUserContext_SingleData<std::shared_ptr<Outcome>>;

// The context must be an OutcomeContext; with another type the cast to a reference throws
// std::bad_cast.
inline void RecordHandler(const FixedString& cr_error, const HttpResponse* cp_response,
                          std::shared_ptr<CppUserContext>& r_context)
{
    // A shared pointer of its own keeps the outcome alive until the handler has finished
    // notifying.
    std::shared_ptr<Outcome> p_outcome = dynamic_cast<OutcomeContext&>(*r_context).mv_data;
    Outcome::Call v_call;
    v_call.error.assign(cr_error.GetString(), cr_error.GetLength());
    v_call.thread = CurrentKernelThreadId();
    if (cp_response != nullptr) {
        v_call.has_reply = true;
        v_call.code = cp_response->GetResponseCode();
        v_call.body.assign(cp_response->GetBody().GetString(), cp_response->GetBody().GetLength());
        for (const auto& cr_field : cp_response->GetHeaders()) {
            v_call.headers[std::string(cr_field.first.GetString(), cr_field.first.GetLength())] =
                std::string(cr_field.second.GetString(), cr_field.second.GetLength());
        }
    }
    // Only copied under the lock. The throw comes last, after the call is recorded and the waiters
    // are woken, so a throwing callback is still seen by WaitCalls.
    std::string v_throw;
    {
        std::lock_guard<std::mutex> v_lock(p_outcome->mutex);
        p_outcome->calls.push_back(v_call);
        if (cp_response != nullptr) {
            v_throw = p_outcome->throw_on_success;
        }
    }
    p_outcome->changed.notify_all();
    if (!v_throw.empty()) {
        throw std::runtime_error(v_throw);
    }
}

// The pointers are not owned; what they point to must live at least until MakeRequest returns.
struct RequestSpec {
    int32_t timeout_sec = 5;
    bool https = false;
    bool post = false;
    std::string url;
    const std::map<std::string, std::string>* query = nullptr;
    const std::map<std::string, std::string>* headers = nullptr;
    const char* body = nullptr;
};

// The request's context shares the outcome with the test, so neither has to outlive the other.
inline std::shared_ptr<HttpCommReq> MakeRequest(const std::shared_ptr<Outcome>& cr_outcome, const RequestSpec& cr_spec)
{
    std::shared_ptr<CppUserContext> p_context = std::make_shared<OutcomeContext>(cr_outcome);
    return std::make_shared<HttpCommReq>(FixedString("test req"), cr_spec.timeout_sec, &RecordHandler, p_context,
                                         cr_spec.https, cr_spec.post, cr_spec.url, cr_spec.query, cr_spec.headers,
                                         cr_spec.body, nullptr, nullptr, 0);
}

} // namespace httpcamtest
