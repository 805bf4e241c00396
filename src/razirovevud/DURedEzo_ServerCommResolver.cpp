// DURedEzo_ServerCommResolver.cpp
#include "DURedEzo_ServerCommResolver.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SignalStack.h"

namespace DURedEzo_RazirOvEVud {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One lookup: its handler until it is posted or dropped, and the work that keeps the
// io_context running meanwhile.
class ThreadResolver::Pending
{
public:
    Pending(asio::io_context& r_ioc, Handler v_handler)
        : mr_ioc(r_ioc), mv_handler(std::move(v_handler)), mv_work(r_ioc.get_executor())
    {
    }

    // Posts the handler with the outcome, unless it was posted or dropped before.
    void Complete(const boost::system::error_code& cr_error, const Results& cr_results)
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        if (!mv_handler) {
            return;
        }
        asio::post(mr_ioc, [v_handler = std::move(mv_handler), cr_error, cr_results]() { v_handler(cr_error, cr_results); });
        mv_handler = nullptr;
        mv_work.reset(); // after the post: the posted handler is work of its own
    }

    // Releases the handler and the work without calling it.
    void Drop()
    {
        Handler v_handler;
        {
            std::lock_guard<std::mutex> v_lock(mv_mutex);
            v_handler = std::move(mv_handler);
            mv_handler = nullptr;
            mv_work.reset();
        }
        // v_handler (and what it holds) goes here, outside the lock.
    }

    bool IsFinished()
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        return !mv_handler;
    }

private:
    asio::io_context& mr_ioc; // borrowed: valid while the handler is held
    std::mutex mv_mutex;      // guards the two below; a leaf
    Handler mv_handler;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> mv_work;
};

ThreadResolver::ThreadResolver(asio::io_context& r_ioc, LookupFunc v_lookup, size_t v_max_threads)
    : mr_ioc(r_ioc), mv_lookup(v_lookup ? std::move(v_lookup) : LookupFunc(&ThreadResolver::SystemLookup)),
      mv_max_threads(v_max_threads)
{
}

ThreadResolver::~ThreadResolver()
{
    std::lock_guard<std::mutex> v_lock(mv_mutex);
    for (const std::weak_ptr<Pending>& cr_weak : mv_pending) {
        if (std::shared_ptr<Pending> p_pending = cr_weak.lock()) {
            p_pending->Drop();
        }
    }
}

ThreadResolver::Results ThreadResolver::SystemLookup(const std::string& cr_host, const std::string& cr_port,
                                                     boost::system::error_code& r_error)
{
    // A synchronous resolve runs getaddrinfo on the calling thread.
    asio::io_context v_local;
    tcp::resolver v_resolver(v_local);
    return v_resolver.resolve(cr_host, cr_port, r_error);
}

void ThreadResolver::ForgetFinishedLocked()
{
    mv_pending.erase(std::remove_if(mv_pending.begin(), mv_pending.end(),
                                    [](const std::weak_ptr<Pending>& cr_weak) {
                                        const std::shared_ptr<Pending> p_pending = cr_weak.lock();
                                        return !p_pending || p_pending->IsFinished();
                                    }),
                     mv_pending.end());
}

void ThreadResolver::Resolve(const std::string& cr_host, const std::string& cr_port, Handler v_handler)
{
    auto p_pending = std::make_shared<Pending>(mr_ioc, std::move(v_handler));
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        ForgetFinishedLocked();
        mv_pending.push_back(p_pending);
    }
    // The count is taken before the thread starts, so that racing attempts cannot pass
    // the cap together.
    size_t v_running = mp_running->load();
    do {
        if (v_running >= mv_max_threads) {
            DUREDEZO_LOG(LOG_LV_WARNG, "%u name lookups are still running. No further lookup starts (%s).",
                         static_cast<unsigned>(v_running), cr_host.c_str());
            p_pending->Complete(asio::error::try_again, Results());
            return;
        }
    } while (!mp_running->compare_exchange_weak(v_running, v_running + 1));
    try {
        StartPlainThread([p_pending, p_running = mp_running, v_lookup = mv_lookup, v_host = cr_host, v_port = cr_port]() {
            boost::system::error_code v_error;
            Results v_results;
            try {
                v_results = v_lookup(v_host, v_port, v_error);
            } catch (const std::exception& cr_e) {
                // A failing lookup is a failed connect step, not a dead thread.
                DUREDEZO_REPORT_EXCEPTION("ThreadResolver::Resolve", cr_e);
                v_error = asio::error::host_not_found;
            }
            p_pending->Complete(v_error, v_results);
            --*p_running;
        }).detach();
    } catch (const std::system_error& cr_e) {
        --*mp_running;
        p_pending->Complete(boost::system::error_code(cr_e.code().value(), boost::system::system_category()),
                            Results());
    }
}

void ThreadResolver::Cancel()
{
    std::vector<std::shared_ptr<Pending>> v_pending;
    {
        std::lock_guard<std::mutex> v_lock(mv_mutex);
        for (const std::weak_ptr<Pending>& cr_weak : mv_pending) {
            if (std::shared_ptr<Pending> p_pending = cr_weak.lock()) {
                v_pending.push_back(std::move(p_pending));
            }
        }
        mv_pending.clear();
    }
    for (const std::shared_ptr<Pending>& cr_pending : v_pending) {
        cr_pending->Complete(asio::error::operation_aborted, Results());
    }
}

} // namespace DURedEzo_RazirOvEVud
