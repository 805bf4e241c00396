// DURedEzo_ServerCommResolver.h
// ThreadResolver: the name lookup of the control channel's connect chain. Asio's own
// asynchronous resolver runs getaddrinfo on a private thread that Boost creates, which has
// no alternate signal stack: a stack overflow there would end the process without the
// fatal-signal handler's lines. Here each lookup runs on a thread of our own that has one
// (StartPlainThread), and its result is posted back to the session's io_context. At most
// MAX_NAME_LOOKUP_THREADS lookups run at once: a lookup given up by its connection attempt
// runs on until the system's resolver returns, and an attempt beyond the cap fails at once
// instead of starting one more thread.
//
// Threads: Resolve, Cancel and the destructor may be called from any thread; the handler
// always runs on a thread that runs the io_context. While a lookup is pending the
// io_context has work (its run() does not return for want of it).
//
// Ownership: each lookup's thread shares the lookup's state with the resolver; the handler
// (and what it holds) is released as soon as it has been posted or cancelled. A lookup
// that the resolver no longer waits for finishes on its thread and drops its result. The
// io_context must outlive the resolver.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "DURedEzo_Limits.h"

namespace DURedEzo_RazirOvEVud {

class ThreadResolver
{
public:
    using Results = boost::asio::ip::tcp::resolver::results_type;
    using Handler = std::function<void(boost::system::error_code, Results)>;
    /// The lookup itself; blocks on the lookup's thread. Test seam: the default asks the
    /// system's resolver (getaddrinfo), as Asio's resolver does.
    using LookupFunc = std::function<Results(const std::string& cr_host, const std::string& cr_port,
                                             boost::system::error_code& r_error)>;

    explicit ThreadResolver(boost::asio::io_context& r_ioc, LookupFunc v_lookup = LookupFunc(),
                            size_t v_max_threads = Limits::MAX_NAME_LOOKUP_THREADS);
    /// Forgets every pending lookup without calling its handler.
    ~ThreadResolver();
    ThreadResolver(const ThreadResolver&) = delete;
    ThreadResolver& operator=(const ThreadResolver&) = delete;

    /// Starts one lookup; v_handler gets its error and results. When no thread can be
    /// started, or the cap of lookup threads is reached, v_handler gets that error
    /// (posted, never called from here).
    void Resolve(const std::string& cr_host, const std::string& cr_port, Handler v_handler);
    /// Every pending lookup's handler gets operation_aborted (posted).
    void Cancel();

    /// Lookup threads running now (those of given-up lookups included).
    size_t GetRunningThreads() const { return mp_running->load(); }

    /// The system's lookup (the default LookupFunc).
    static Results SystemLookup(const std::string& cr_host, const std::string& cr_port,
                                boost::system::error_code& r_error);

private:
    class Pending;

    // Drops finished lookups from mv_pending. Caller holds mv_mutex.
    void ForgetFinishedLocked();

    boost::asio::io_context& mr_ioc; // borrowed: outlives the resolver
    const LookupFunc mv_lookup;
    const size_t mv_max_threads;
    // Lookup threads running; shared with them, as they may outlive the resolver.
    const std::shared_ptr<std::atomic<size_t>> mp_running = std::make_shared<std::atomic<size_t>>(0);
    std::mutex mv_mutex; // guards mv_pending; taken before a lookup's own mutex, never after
    std::vector<std::weak_ptr<Pending>> mv_pending;
};

} // namespace DURedEzo_RazirOvEVud
