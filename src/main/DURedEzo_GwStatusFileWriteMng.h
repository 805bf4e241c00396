// DURedEzo_GwStatusFileWriteMng.h
// The worker that carries the client's requests to its host: it takes GwStatus records
// from its queue and writes them one at a time as the gateway status file, each only
// after the host has deleted the previous file. At most one DYNAMIC_STATE_NOTIFY waits
// in the queue (the newest), and one that would write the same file as the last one
// queued is not queued at all: the state is stamped several times per method (the time
// texts have whole seconds), and the host needs a file only for a change. A record that
// cannot be written is logged and dropped; the writer goes on with the next one.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "DURedEzo_GwStatusFile.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Thread.h"

namespace DURedEzo_Common {

class GwStatusFileWriteMng : public DURedEzo_RazirOvEVud::ResidentThreadBase<GwStatus>
{
public:
    // How often the writer looks whether the host has taken its file.
    static constexpr int64_t DEFAULT_POLL_INTERVAL_MS = DURedEzo_RazirOvEVud::Limits::STATUS_POLL_INTERVAL_MS;

    // Deletes a status file left at the path by an earlier run. The thread is started by
    // the owner with StartThread(true). v_poll_interval_ms: tests may shorten it.
    explicit GwStatusFileWriteMng(const FixedString& cr_file_path,
                                  int64_t v_poll_interval_ms = DEFAULT_POLL_INTERVAL_MS);
    // Stops the thread (within one poll interval) and drops the records still queued.
    ~GwStatusFileWriteMng() override;

    // Queue a record with ResidentThreadBase::EnqueueRequest (thread: any; the record is
    // copied, its items cloned). Callers hold the event thread's status mutex, so the lock
    // order is status mutex, then this queue's mutex. A record without REQUEST makes
    // EnqueueRequest throw std::out_of_range and is not queued.

    const FixedString& GetFilePath() const { return mv_file_path; }
    /// The number of records waiting in the queue (for log lines). Thread: any.
    size_t GetWaitingCount()
    {
        DURedEzo_RazirOvEVud::MutexLocker v_lock(mv_queue_mutex);
        return mv_request_queue.size();
    }

protected:
    // Runs under the queue mutex: a DYNAMIC_STATE_NOTIFY equal to the last one queued is
    // dropped; another replaces every queued one.
    void PushRequest(std::list<GwStatus>& r_queue, const GwStatus& cr_request) override;
    void threadProc() override;

private:
    // Waits until the host has deleted the file; false when a stop was requested.
    bool waitFileTaken();
    void writeOne(const GwStatus& cr_request);

    const FixedString mv_file_path;
    const int64_t mv_poll_interval_ms;
    // The last DYNAMIC_STATE_NOTIFY queued (waiting, or written since); guarded by
    // mv_queue_mutex. Forgotten when its write fails, so that the next stamp is queued.
    std::unique_ptr<GwStatus> mp_last_dynamic;
};

} // namespace DURedEzo_Common
