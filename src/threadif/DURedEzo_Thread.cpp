// DURedEzo_Thread.cpp
// The non-template half of the resident worker: thread attributes and creation.
#include "DURedEzo_Thread.h"

#include <new>

namespace DURedEzo_RazirOvEVud {

// Supplies the thread attributes, the creation call and the per-thread worker marker on which the
// worker template builds its start, stop and own-thread checks.
ResidentThreadAttr::ResidentThreadAttr()
{
    const int v_result = ::pthread_attr_init(&mv_attr);
    if (v_result != 0) {
        DUREDEZO_LOG_AS(LOG_LV_ERROR, "ThreadAttr",
                        "[ThreadAttr::ThreadAttr()] pthread_attr_init() has failed. (return code: %d)", v_result);
        // Remembered instead of thrown: StartThread turns the flag into std::bad_alloc, and the
        // destructor skips the destroy call for an object that was not initialised.
        mv_init_failed = true;
    }
}

ResidentThreadAttr::~ResidentThreadAttr()
{
    if (!mv_init_failed) {
        ::pthread_attr_destroy(&mv_attr);
    }
}

const void*& CurrentResidentWorker()
{
    // One slot per thread, null at first. It is returned by reference so that realThreadProc can
    // set it and clear it again.
    thread_local const void* tp_worker = nullptr;
    return tp_worker;
}

bool ResidentThreadCreate(ResidentThreadAttr& r_attr, pthread_t& r_thread_id, void* (*p_entry)(void*), void* p_arg)
{
    ::pthread_attr_setdetachstate(&r_attr.mv_attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&r_attr.mv_attr, RESIDENT_THREAD_STACK_SIZE);
    // Read back from the attributes, so the log shows the size in force even if setting it was
    // refused.
    size_t v_stack_size = 0;
    ::pthread_attr_getstacksize(&r_attr.mv_attr, &v_stack_size);
    DUREDEZO_LOG_AS(LOG_LV_TRACE, "StartThread",
                    "[ResidentThreadBase<REQ_QUE_ELM>::StartThread()] Stack Size of the new thread: %lu",
                    static_cast<unsigned long>(v_stack_size));
    const int v_result = ::pthread_create(&r_thread_id, &r_attr.mv_attr, p_entry, p_arg);
    if (v_result != 0) {
        DUREDEZO_LOG_AS(LOG_LV_ERROR, "StartThread",
            "[ResidentThreadBase<REQ_QUE_ELM>::StartThread()] pthread_create() has failed. (return code: %d)",
            v_result);
        return false;
    }
    return true;
}

} // namespace DURedEzo_RazirOvEVud
